// The SPI0 divider for a --speed: the smallest even one whose clock is at
// most the speed asked for, within the controller's 2 to 65536.
#include <SpiClock.h>

#include <gtest/gtest.h>

namespace {

TEST(Spi0Divider, SmallestEvenDividerAtOrBelowTheSpeed)
{
    struct Row {
        uint32_t hz, divider;
    };
    const Row rows[] = {
        {50000000, 6},     // 250/5 = 50 MHz exactly, but 5 is odd: 41.7 MHz
        {41666667, 6},     // 41.666... MHz: 6 is just enough
        {41666666, 8},     // just below it: 6 would be too fast
        {40000000, 8},     // 6.25 rounded up to 7, then even
        {31250000, 8},     // exact
        {1000000, 250},    // exact
        {999999, 252},     // 250.0003: 251, then even
        {3000000, 84},     // 83.3: 84
        {125000000, 2},    // beyond the converter, but the smallest there is
        {3815, 65532},     // the slowest: 3814.9 Hz
    };
    for (const Row& r : rows) {
        EXPECT_EQ(voltseq::spi0Divider(r.hz), r.divider) << r.hz;
    }
    EXPECT_EQ(voltseq::kSpi0MinSpeedHz, 3815u);
}

} // namespace
