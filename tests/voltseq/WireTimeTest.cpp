// SPDX-License-Identifier: GPL-3.0-or-later
// Whether a --rate leaves one frame's 24 clocks the time: SPI0's divider,
// the wire time on each link, and the message before the run.
#include <Options.h>
#include <WireTime.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct DividerRow {
    uint32_t speedHz;
    uint32_t divider;
};

class Spi0Divider : public ::testing::TestWithParam<DividerRow> {};

TEST_P(Spi0Divider, IsTheSmallestEvenDividerNotAboveTheRequest)
{
    EXPECT_EQ(voltseq::spi0Divider(GetParam().speedHz), GetParam().divider) << GetParam().speedHz;
}

INSTANTIATE_TEST_SUITE_P(Rows, Spi0Divider, ::testing::Values(
    DividerRow{0, 65536},          // not given: the reset divider
    DividerRow{1, 65536},          // below the slowest clock
    DividerRow{3814, 65536},
    DividerRow{3815, 65532},       // 250 MHz / 65532 = 3814.9 Hz
    DividerRow{1000000, 250},
    DividerRow{999999, 252},       // 250 gives a little more than asked
    DividerRow{31250000, 8},
    DividerRow{50000000, 6},       // 250 / 5 = 50 MHz, but only even dividers
    DividerRow{125000000, 2}));

struct RateRow {
    std::string name;
    bool simulator;
    bool dryRun;
    std::string device;
    uint32_t speedHz;
    uint64_t rateMilliHz;
    uint64_t wireNs;
    std::string message; // "" when the wire keeps up
};

std::ostream& operator<<(std::ostream& os, const RateRow& row)
{
    return os << row.name;
}

class RateAgainstWire : public ::testing::TestWithParam<RateRow> {};

TEST_P(RateAgainstWire, NamesARateTheWireCannotCarry)
{
    const RateRow& row = GetParam();
    voltseq::Options options;
    options.simulator = row.simulator;
    options.dryRun = row.dryRun;
    options.device = row.device;
    options.speedHz = row.speedHz;
    options.rateMilliHz = row.rateMilliHz;
    EXPECT_EQ(voltseq::frameWireNs(options), row.wireNs);
    EXPECT_EQ(voltseq::rateTooFastMessage(options), row.message);
}

const std::string kSpi0Late = "--rate 1000 trop rapide pour le fil : une trame y dure 6.291 ms "
                              "(24 coups d'horloge à 3814.697 Hz sur SPI0, en supposant le diviseur du démarrage, "
                              "65536, faute de --speed), la période 1.000 ms ; "
                              "chaque commande prendra du retard";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, RateAgainstWire, ::testing::Values(
    // SPI0 at its reset divider: 24 x 65536 x 4 ns.
    RateRow{"spi0_reset_1000", false, false, "", 0, 1000000, 6291456, kSpi0Late},
    RateRow{"spi0_reset_158", false, false, "", 0, 158000, 6291456, ""},
    RateRow{"spi0_reset_159", false, false, "", 0, 159000, 6291456,
            "--rate 159 trop rapide pour le fil : une trame y dure 6.291 ms (24 coups d'horloge à "
            "3814.697 Hz sur SPI0, en supposant le diviseur du démarrage, 65536, faute de --speed), "
            "la période 6.289 ms ; chaque commande prendra du retard"},
    RateRow{"spi0_unpaced", false, false, "", 0, 0, 6291456, ""},
    // SPI0 at the divider a --speed gives: 1 MHz is 24 µs.
    RateRow{"spi0_speed_1mhz", false, false, "", 1000000, 1000000, 24000, ""},
    // The SPI device at its speed, 1 MHz when none is given: exactly one
    // period is still in time.
    RateRow{"spidev_default_fits", false, false, "/dev/spidev0.0", 0, 41666000, 24000, ""},
    RateRow{"spidev_exact_fit", false, false, "/dev/spidev0.0", 1000000, 41666666, 24000, ""},
    RateRow{"spidev_late", false, false, "/dev/spidev0.1", 0, 50000000, 24000,
            "--rate 50000 trop rapide pour le fil : une trame y dure 0.024 ms (24 coups d'horloge à "
            "1000000 Hz sur /dev/spidev0.1), la période 0.020 ms ; chaque commande prendra du retard"},
    RateRow{"spidev_slow_fraction", false, false, "/dev/spidev0.0", 10, 500, 2400000000ULL,
            "--rate 0.5 trop rapide pour le fil : une trame y dure 2400.000 ms (24 coups d'horloge à "
            "10 Hz sur /dev/spidev0.0), la période 2000.000 ms ; chaque commande prendra du retard"},
    // 24 clocks at 7 Hz are 3.4285714 s: 0.291 Hz keeps up, 0.292 Hz not.
    RateRow{"spidev_7hz_fits", false, false, "/dev/spidev0.0", 7, 291, 3428571429ULL, ""},
    RateRow{"spidev_7hz_late", false, false, "/dev/spidev0.0", 7, 292, 3428571429ULL,
            "--rate 0.292 trop rapide pour le fil : une trame y dure 3428.571 ms (24 coups d'horloge à "
            "7 Hz sur /dev/spidev0.0), la période 3424.658 ms ; chaque commande prendra du retard"},
    // The slowest clock at the fastest rate: no overflow on the way.
    RateRow{"spidev_slowest_fastest", false, false, "/dev/spidev0.0", 1, 1000000000, 24000000000ULL,
            "--rate 1000000 trop rapide pour le fil : une trame y dure 24000.000 ms (24 coups d'horloge à "
            "1 Hz sur /dev/spidev0.0), la période 0.001 ms ; chaque commande prendra du retard"},
    RateRow{"spidev_fast_clock", false, false, "/dev/spidev0.0", 50000000, 1000000000, 480, ""},
    // No wire: nothing to say.
    RateRow{"simulator", true, false, "", 0, 1000000000, 0, ""},
    RateRow{"dry_run", false, true, "", 0, 1000000000, 0, ""}),
    [](const ::testing::TestParamInfo<RateRow>& info) { return info.param.name; });
// clang-format on

} // namespace
