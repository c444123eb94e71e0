// SPDX-License-Identifier: GPL-3.0-or-later
// SPI0's model on its own, through its registers as the bcm2835 library
// reaches them: what each register keeps, a transfer from TA set to TA
// cleared with the converter on the wire, the pins that must be in ALT0,
// the FIFOs' depth and the chip selects' polarities. The registers and
// their bits are the bcm2835 library's, not the model's own names, so
// that a wrong offset or bit in the model shows.
#include "Spi0.h"

#include <bcm2835.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "BoardBench.h"
#include "NamedRows.h"

namespace {

using boardtest::ConverterOnWire;
using boardtest::WireRecord;
using vboard::Spi0;
using vboard::Transfer;

// SPI0 with the converter on the wire and, unless told, its pins in ALT0.
struct Spi0Bench : ConverterOnWire {
    explicit Spi0Bench(bool wired = true)
    {
        if (wired) {
            boardtest::pinsToSpi0(gpio);
        }
        spi.onTransferEnd([this](const Transfer& t) { ended.push_back(t); });
    }
    // One transfer: TA set with `cs` (mode and chip select), the bytes
    // written to the FIFO and read back one by one, TA cleared.
    std::vector<uint8_t> transfer(uint32_t cs, const std::vector<uint8_t>& out)
    {
        spi.write(BCM2835_SPI0_CS, cs | BCM2835_SPI0_CS_TA);
        std::vector<uint8_t> in;
        for (uint8_t b : out) {
            spi.write(BCM2835_SPI0_FIFO, b);
            in.push_back(static_cast<uint8_t>(spi.read(BCM2835_SPI0_FIFO)));
        }
        spi.write(BCM2835_SPI0_CS, cs);
        return in;
    }
    vboard::Gpio gpio;
    Spi0 spi{gpio, wire};
    std::vector<Transfer> ended;
};

struct RegisterRow {
    const char* name;
    uint32_t offset;
    std::optional<uint32_t> written; // none: the value after reset
    uint32_t read;
};

NAMED_TABLE(Spi0Registers, RegisterRow);

TEST_P(Spi0Registers, KeepWhatTheChipKeeps)
{
    const RegisterRow& row = GetParam();
    Spi0Bench bench(false);
    if (row.written) {
        bench.spi.write(row.offset, *row.written);
    }
    EXPECT_EQ(bench.spi.read(row.offset), row.read) << std::hex << "read 0x" << bench.spi.read(row.offset);
    EXPECT_EQ(bench.spi.peek(row.offset), row.read);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Spi0Registers,
    ::testing::Values(
        // After reset: REN in CS, TXD (room in TX), LTOH 1, DC's thresholds.
        RegisterRow{"cs_after_reset", BCM2835_SPI0_CS, std::nullopt, BCM2835_SPI0_CS_REN | BCM2835_SPI0_CS_TXD},
        RegisterRow{"fifo_empty_reads_0", BCM2835_SPI0_FIFO, std::nullopt, 0},
        RegisterRow{"clk_after_reset", BCM2835_SPI0_CLK, std::nullopt, 0},
        RegisterRow{"ltoh_after_reset", BCM2835_SPI0_LTOH, std::nullopt, 1},
        RegisterRow{"dc_after_reset", BCM2835_SPI0_DC, std::nullopt, 0x30201020},
        // CLEAR acts and reads 0; the status bits are the chip's; bits
        // 26-31 are reserved. TA set with TX empty shows DONE.
        RegisterRow{"cs_all_ones", BCM2835_SPI0_CS, 0xFFFFFFFFu,
                    0x03E0FFCFu | BCM2835_SPI0_CS_DONE | BCM2835_SPI0_CS_TXD},
        RegisterRow{"cs_clear_only", BCM2835_SPI0_CS, BCM2835_SPI0_CS_CLEAR_TX | BCM2835_SPI0_CS_CLEAR_RX, BCM2835_SPI0_CS_TXD},
        RegisterRow{"clk_16_bits", BCM2835_SPI0_CLK, 0x12345678u, 0x5678},
        RegisterRow{"dlen_16_bits", BCM2835_SPI0_DLEN, 0xFFFFFFFFu, 0xFFFF},
        RegisterRow{"ltoh_4_bits", BCM2835_SPI0_LTOH, 0xFFu, 0xF},
        RegisterRow{"dc_whole", BCM2835_SPI0_DC, 0x11223344u, 0x11223344u},
        RegisterRow{"past_the_registers", Spi0::kSize, 0xFFFFFFFFu, 0}),
    ::vboardtest::RowName());

struct ModeRow {
    unsigned mode; // CPOL * 2 + CPHA
    uint32_t word; // what the converter, which samples rising edges, executes
};

std::ostream& operator<<(std::ostream& os, const ModeRow& r) { return os << "mode " << r.mode; }

class Spi0Transfer : public ::testing::TestWithParam<ModeRow> {};

// 30 80 00 in each mode: the converter takes it whole in the modes whose
// data is valid on the rising edge, shifted by half a bit in mode 1. The
// log's record of the transfer holds what was clocked and how.
TEST_P(Spi0Transfer, ClocksTheFifoOutToTheConverter)
{
    const ModeRow& row = GetParam();
    Spi0Bench bench;
    const uint32_t cs = ((row.mode & 2) ? BCM2835_SPI0_CS_CPOL : 0) | ((row.mode & 1) ? BCM2835_SPI0_CS_CPHA : 0);
    bench.spi.write(BCM2835_SPI0_CLK, 250);
    const std::vector<uint8_t> in = bench.transfer(cs, {0x30, 0x80, 0x00});
    EXPECT_EQ(in, (std::vector<uint8_t>{0, 0, 0})); // a freshly powered register's SDO

    ASSERT_EQ(bench.ended.size(), 1u);
    const Transfer& t = bench.ended[0];
    EXPECT_TRUE(t.reachedWire);
    EXPECT_EQ(t.chipSelect, 0u);
    EXPECT_EQ(t.mode, row.mode);
    EXPECT_EQ(t.divider, 250u);
    EXPECT_EQ(t.bytes, 3u);
    EXPECT_EQ(t.mosi, (std::vector<uint8_t>{0x30, 0x80, 0x00}));
    EXPECT_EQ(t.clockNs, 24u * 1000); // 1 MHz
    const vboard::ConverterEvent e = bench.converter.takeEvent();
    EXPECT_TRUE(e.executed);
    EXPECT_EQ(e.clocks, 24u);
    EXPECT_EQ(e.word, row.word) << std::hex << e.word;
    EXPECT_EQ(bench.wire.level(vboard::CE0), true); // released
    EXPECT_EQ(bench.wire.level(vboard::SCLK), (row.mode & 2) != 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Spi0Transfer,
                         ::testing::Values(ModeRow{0, 0x308000}, ModeRow{1, 0x184000},
                                           ModeRow{2, 0x308000}, ModeRow{3, 0x308000}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

// The second transfer reads back on MISO what the first left in the
// converter's register, 32 clocks later.
TEST(Spi0Transfer, ReadsBackWhatTheConverterShiftsOut)
{
    Spi0Bench bench;
    bench.transfer(0, {0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(bench.transfer(0, {0, 0, 0, 0}), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
}

class Spi0Pins : public ::testing::TestWithParam<unsigned> {};

// One of GPIO 7 to 11 left an input: nothing moves on the wire, the bytes
// come back 0, and the record says which pin.
TEST_P(Spi0Pins, NothingReachesTheWireUnlessAllAreInAlt0)
{
    const unsigned pin = GetParam();
    Spi0Bench bench;
    const uint32_t fsel = bench.gpio.peek(pin / 10 * 4);
    bench.gpio.write(pin / 10 * 4, fsel & ~(7u << (3 * (pin % 10))));
    WireRecord record;
    bench.wire.attach(record);
    EXPECT_EQ(bench.transfer(0, {0xFF, 0xFF}), (std::vector<uint8_t>{0, 0}));
    EXPECT_TRUE(record.changes.empty());
    ASSERT_EQ(bench.ended.size(), 1u);
    EXPECT_FALSE(bench.ended[0].reachedWire);
    EXPECT_EQ(bench.ended[0].pinsNotAlt0, 1u << pin);
    EXPECT_EQ(bench.ended[0].bytes, 2u);
    EXPECT_FALSE(bench.converter.takeEvent().executed);
}

INSTANTIATE_TEST_SUITE_P(Gpio, Spi0Pins, ::testing::Values(7u, 8u, 9u, 10u, 11u),
                         [](const auto& info) { return "gpio" + std::to_string(info.param); });

// RX full (16 bytes) holds the shifting back: what is written meanwhile
// waits in TX, up to its 16, and each byte read lets one more go. RXR
// says RX holds 12 bytes or more.
TEST(Spi0Fifo, AFullRxFifoHoldsTheShiftingBack)
{
    Spi0Bench bench;
    bench.spi.write(BCM2835_SPI0_CS, BCM2835_SPI0_CS_TA);
    for (unsigned i = 0; i < 40; ++i) {
        const bool rxr = (bench.spi.read(BCM2835_SPI0_CS) & BCM2835_SPI0_CS_RXR) != 0;
        EXPECT_EQ(rxr, i >= Spi0::kRxrLevel) << "with " << i << " bytes written";
        bench.spi.write(BCM2835_SPI0_FIFO, i);
    }
    const uint32_t full = bench.spi.read(BCM2835_SPI0_CS);
    EXPECT_TRUE(full & BCM2835_SPI0_CS_RXF);
    EXPECT_TRUE(full & BCM2835_SPI0_CS_RXR);
    EXPECT_TRUE(full & BCM2835_SPI0_CS_RXD);
    EXPECT_FALSE(full & BCM2835_SPI0_CS_TXD); // TX full too
    EXPECT_FALSE(full & BCM2835_SPI0_CS_DONE);
    unsigned read = 0;
    while (bench.spi.read(BCM2835_SPI0_CS) & BCM2835_SPI0_CS_RXD) {
        bench.spi.read(BCM2835_SPI0_FIFO);
        ++read;
    }
    EXPECT_EQ(read, 2 * Spi0::kFifoDepth); // 16 in RX and the 16 TX kept; the rest dropped
    const uint32_t drained = bench.spi.read(BCM2835_SPI0_CS);
    EXPECT_TRUE(drained & BCM2835_SPI0_CS_DONE);
    EXPECT_FALSE(drained & BCM2835_SPI0_CS_RXR);
    bench.spi.write(BCM2835_SPI0_CS, 0);
    ASSERT_EQ(bench.ended.size(), 1u);
    EXPECT_EQ(bench.ended[0].bytes, 2 * Spi0::kFifoDepth);
    EXPECT_EQ(bench.ended[0].mosi[31], 31u);
}

struct SelectRow {
    const char* name;
    uint32_t cs;     // CS without TA
    bool ce0, ce1;   // the lines while TA is set
    bool idle0, idle1; // and once it is cleared
};

NAMED_TABLE(Spi0Selects, SelectRow);

TEST_P(Spi0Selects, FollowTheFieldAndThePolarities)
{
    const SelectRow& row = GetParam();
    Spi0Bench bench;
    bench.spi.write(BCM2835_SPI0_CS, row.cs | BCM2835_SPI0_CS_TA);
    EXPECT_EQ(bench.wire.level(vboard::CE0), row.ce0);
    EXPECT_EQ(bench.wire.level(vboard::CE1), row.ce1);
    bench.spi.write(BCM2835_SPI0_CS, row.cs);
    EXPECT_EQ(bench.wire.level(vboard::CE0), row.idle0);
    EXPECT_EQ(bench.wire.level(vboard::CE1), row.idle1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Spi0Selects,
    ::testing::Values(SelectRow{"ce0_active_low", 0, false, true, true, true},
                      SelectRow{"ce1_active_low", 1, true, false, true, true},
                      SelectRow{"cs2_not_on_the_wire", 2, true, true, true, true},
                      SelectRow{"cspol_selected_high", BCM2835_SPI0_CS_CSPOL, true, true, false, true},
                      SelectRow{"cspol1_other_line_high", BCM2835_SPI0_CS_CSPOL1, false, false, true, false}),
    ::vboardtest::RowName());

struct DividerRow {
    uint32_t clk;
    uint32_t divider;
};

std::ostream& operator<<(std::ostream& os, const DividerRow& r) { return os << "CLK " << r.clk; }

class Spi0Clock : public ::testing::TestWithParam<DividerRow> {};

// A byte takes 8 periods of CDIV core clocks (4 ns each); CDIV 0 is 65536.
TEST_P(Spi0Clock, DividesTheCoreClock)
{
    Spi0Bench bench;
    bench.spi.write(BCM2835_SPI0_CLK, GetParam().clk);
    EXPECT_EQ(bench.spi.divider(), GetParam().divider);
    bench.transfer(0, {0xA5});
    ASSERT_EQ(bench.ended.size(), 1u);
    EXPECT_EQ(bench.ended[0].divider, GetParam().divider);
    EXPECT_EQ(bench.ended[0].clockNs, uint64_t(GetParam().divider) * 4 * 8);
}

INSTANTIATE_TEST_SUITE_P(Rows, Spi0Clock,
                         ::testing::Values(DividerRow{0, 65536}, DividerRow{2, 2}, DividerRow{250, 250},
                                           DividerRow{0x10002, 2}),
                         [](const auto& info) { return "clk" + std::to_string(info.param.clk); });

} // namespace
