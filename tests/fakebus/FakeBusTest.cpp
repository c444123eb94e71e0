// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in itself: its MISO answers and the misuses it records.
#include <fakebus/FakeBus.h>

#include <bcm2835.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Starts SPI0 as the driver does and clocks `tx` out once.
Bytes transfer(Bytes tx)
{
    bcm2835_init();
    bcm2835_spi_begin();
    // The 0xAA fill appears in no expected row, so a byte that the transfer failed to write makes
    // the comparison fail.
    Bytes rx(tx.size(), 0xAA);
    bcm2835_spi_transfernb(reinterpret_cast<char*>(tx.data()), reinterpret_cast<char*>(rx.data()),
                           static_cast<uint32_t>(tx.size()));
    return rx;
}

TEST(FakeBus, MisoAnswersAsConfigured)
{
    struct Row {
        std::function<void()> configure;
        Bytes rx;
    };
    // The flip rows XOR one byte of the sent 30 80 00: 0x30 ^ 0x81 = 0xB1 at index 0, and 0x00 ^
    // 0xFF = 0xFF at index 2.
    const Row rows[] = {
        {[] { fakebus::setMisoLoopback(); }, {0x30, 0x80, 0x00}},
        {[] { fakebus::setMisoFixed(0x5A); }, {0x5A, 0x5A, 0x5A}},
        {[] { fakebus::setMisoFlip(0, 0x81); }, {0xB1, 0x80, 0x00}},
        {[] { fakebus::setMisoFlip(2, 0xFF); }, {0x30, 0x80, 0xFF}},
    };
    for (const Row& row : rows) {
        // Must precede configure(), since reset() puts MISO back to loopback; it also drops the
        // previous row's frame, so exactly one is expected below.
        fakebus::reset();
        row.configure();
        EXPECT_EQ(transfer({0x30, 0x80, 0x00}), row.rx);
        // The MISO mode alters only what is read back, so the recorded frame is the same for every
        // row.
        EXPECT_EQ(fakebus::frames(), std::vector<uint32_t>{0x308000});
        EXPECT_TRUE(fakebus::errors().empty());
    }
}

void start()
{
    bcm2835_init();
    bcm2835_spi_begin();
}

TEST(FakeBus, RecordsMisuseAsErrors)
{
    struct Row {
        const char* what;
        std::function<void()> calls;
    };
    // Static storage lets the lambdas below use the buffers without capturing them.
    static char tx[3] = {1, 2, 3};
    static char rx[3] = {};
    const Row rows[] = {
        {"begin before init", [] { bcm2835_spi_begin(); }},
        {"transfer before begin", [] { bcm2835_init(); bcm2835_spi_transfernb(tx, rx, 3); }},
        {"transfer after end",
         [] {
             start();
             bcm2835_spi_end();
             bcm2835_spi_transfernb(tx, rx, 3);
         }},
        {"chip select out of range", [] { start(); bcm2835_spi_chipSelect(4); }},
        {"polarity of a line that does not exist",
         [] { start(); bcm2835_spi_setChipSelectPolarity(3, 0); }},
        {"data mode out of range", [] { start(); bcm2835_spi_setDataMode(4); }},
        {"null buffer", [] { start(); bcm2835_spi_transfernb(nullptr, nullptr, 3); }},
    };
    for (const Row& row : rows) {
        fakebus::reset();
        row.calls();
        // Exactly one error also proves that the valid set-up calls in a row add none.
        EXPECT_EQ(fakebus::errors().size(), 1u) << row.what;
        EXPECT_TRUE(fakebus::frames().empty()) << row.what;
    }
    fakebus::reset();
}

TEST(FakeBus, FailedBeginLeavesSpi0Stopped)
{
    fakebus::reset();
    // Set after reset(), which would restore a succeeding begin.
    fakebus::failSpiBegin(true);
    bcm2835_init();
    EXPECT_EQ(bcm2835_spi_begin(), 0);
    char tx[3] = {1, 2, 3};
    char rx[3] = {};
    bcm2835_spi_transfernb(tx, rx, 3);
    EXPECT_TRUE(fakebus::frames().empty());
    // The failed begin is not itself misuse; the one error comes from the transfer.
    EXPECT_EQ(fakebus::errors().size(), 1u);
    // Keeps the forced failure from reaching later tests in the same process.
    fakebus::reset();
}

} // namespace
