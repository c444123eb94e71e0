// SPDX-License-Identifier: GPL-3.0-or-later
// The converter at its pins, driven line by line: the word it executes
// when CS/LD rises, what SDO gives back, what it ignores, and the log
// line the board makes of what it did.
#include "Converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoardBench.h"
#include "NamedRows.h"
#include "Spi0.h"
#include "TransferLog.h"

namespace {

using boardtest::ConverterOnWire;
using dacmodel::Outcome;

// CS/LD low, `count` bits of `bits` (MSB first) clocked in on rising SCK
// edges, CS/LD high; returns what SDO gave before each rising edge.
uint64_t clockIn(vboard::Wire& wire, uint64_t bits, unsigned count, vboard::Signal cs = vboard::CE0)
{
    uint64_t sdo = 0;
    wire.set(cs, false);
    for (unsigned i = count; i-- > 0;) {
        wire.set(vboard::MOSI, (bits >> i) & 1u);
        sdo = (sdo << 1) | (wire.level(vboard::MISO) ? 1u : 0u);
        wire.set(vboard::SCLK, true);
        wire.set(vboard::SCLK, false);
    }
    wire.set(cs, true);
    return sdo;
}

struct WordRow {
    const char* name;
    uint64_t bits;
    unsigned count;
    uint32_t word;
    Outcome outcome;
    uint16_t dacA; // channel A's DAC register afterwards
};

NAMED_TABLE(ConverterWords, WordRow);

// The last 24 bits in the register when CS/LD rises, however many clocks.
TEST_P(ConverterWords, AreTheLast24BitsWhenCsRises)
{
    const WordRow& row = GetParam();
    ConverterOnWire bench;
    clockIn(bench.wire, row.bits, row.count);
    const vboard::ConverterEvent e = bench.converter.takeEvent();
    ASSERT_TRUE(e.executed);
    EXPECT_EQ(e.clocks, row.count);
    EXPECT_EQ(e.word, row.word) << std::hex << e.word;
    EXPECT_EQ(e.result.outcome, row.outcome);
    EXPECT_EQ(bench.model.channel(0).dac, row.dacA);
    EXPECT_FALSE(bench.converter.takeEvent().executed); // taken once
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConverterWords,
    ::testing::Values(
        WordRow{"a_frame", 0x308000, 24, 0x308000, Outcome::Applied, 0x8000},
        WordRow{"every_value_bit", 0x30FFFF, 24, 0x30FFFF, Outcome::Applied, 0xFFFF},
        WordRow{"a_byte_in_front", 0xFF308000, 32, 0x308000, Outcome::Applied, 0x8000},
        WordRow{"eight_clocks", 0x30, 8, 0x000030, Outcome::Applied, 0},
        WordRow{"no_clock", 0, 0, 0, Outcome::Applied, 0},
        WordRow{"unused_command", 0xF08000, 24, 0xF08000, Outcome::NoOp, 0}),
    ::vboardtest::RowName());

// SDO shows the register's top bit, changed on falling edges: each
// assertion reads back what went in 32 clocks earlier, across runs too
// (the register restored from the state file).
TEST(ConverterPins, SdoEchoesWhatWentIn32ClocksEarlier)
{
    ConverterOnWire bench;
    clockIn(bench.wire, 0x12345678, 32);
    EXPECT_EQ(clockIn(bench.wire, 0x9ABCDEF0, 32), 0x12345678u);
    ConverterOnWire next;
    next.converter.setShiftRegister(bench.converter.shiftRegister());
    EXPECT_EQ(clockIn(next.wire, 0, 32), 0x9ABCDEF0u);
}

// Deselected, it neither shifts nor drives SDO, and CE1 is not its select.
TEST(ConverterPins, IgnoreTheClockWhileDeselected)
{
    ConverterOnWire bench;
    bench.converter.setShiftRegister(0x80000000u);
    EXPECT_EQ(clockIn(bench.wire, 0xFFFFFF, 24, vboard::CE1), 0u); // MISO low: SDO not driven
    EXPECT_EQ(bench.converter.shiftRegister(), 0x80000000u);
    EXPECT_FALSE(bench.converter.takeEvent().executed);
    EXPECT_EQ(bench.tally.accepted + bench.tally.rejected, 0u);
}

struct LogRow {
    const char* name;
    bool executed;
    uint32_t word;
    unsigned clocks;
    unsigned pinsNotAlt0;
    const char* ending; // the line after its timing
};

NAMED_TABLE(TransferLogLine, LogRow);

// The converter's part of the log line: "CNA", the word, the clocks when
// not 24, the command or "sans effet"; or why nothing reached it.
TEST_P(TransferLogLine, SaysWhatTheConverterDid)
{
    const LogRow& row = GetParam();
    vboard::Transfer t;
    t.reachedWire = row.pinsNotAlt0 == 0;
    t.pinsNotAlt0 = row.pinsNotAlt0;
    t.divider = 65536;
    t.sourceHz = vboard::Spi0::kCoreClockHz;
    for (uint8_t b : {0x30, 0x80, 0x00}) {
        t.addByte(b, 0);
    }
    t.clockNs = 24 * 262144;
    vboard::ConverterEvent e;
    if (row.executed) {
        dacmodel::DacModel model;
        e.executed = true;
        e.word = row.word;
        e.clocks = row.clocks;
        e.result = model.apply(row.word);
    }
    EXPECT_EQ(vboard::transferLine(t, e),
              "CE0 MOSI 30 80 00 MISO 00 00 00 mode 0, 3.8147 kHz (CDIV 0), "
              "24 coups d'horloge en 6.29146 ms ; "
                  + std::string(row.ending));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TransferLogLine,
    ::testing::Values(
        LogRow{"a_frame", true, 0x308000, 24, 0, "CNA : mot 0x308000 WRITE_TO_AND_UPDATE_N voie A valeur 32768"},
        LogRow{"all_channels", true, 0x3F0001, 24, 0, "CNA : mot 0x3f0001 WRITE_TO_AND_UPDATE_N toutes les voies valeur 1"},
        LogRow{"power_down_has_no_value", true, 0x420000, 24, 0, "CNA : mot 0x420000 POWER_DOWN_N voie C"},
        LogRow{"more_clocks", true, 0x308000, 32, 0,
               "CNA : mot 0x308000 après 32 fronts WRITE_TO_AND_UPDATE_N voie A valeur 32768"},
        LogRow{"no_effect", true, 0xF08000, 24, 0, "CNA : mot 0xf08000, sans effet"},
        LogRow{"not_selected", false, 0, 0, 0, "CNA : non sélectionné"},
        LogRow{"pins_not_alt0", false, 0, 0, (1u << 8) | (1u << 10), "rien sur le fil : GPIO 8 10 pas en ALT0"}),
    ::vboardtest::RowName());

} // namespace
