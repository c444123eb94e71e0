// SPDX-License-Identifier: GPL-3.0-or-later
// The wire on its own: the levels at power-up, each change passed once to
// every listener in order with MISO's driver asked again after it, and the
// byte clocked in each SPI mode, edge by edge.
#include "Wire.h"

#include <gtest/gtest.h>

#include <string>

#include "BoardBench.h"
#include "Shift.h"

namespace {

using boardtest::WireRecord;
using vboard::Signal;
using vboard::Wire;

TEST(Wire, PowersUpWithTheClockLowAndBothSelectsInactive)
{
    const Wire wire;
    EXPECT_FALSE(wire.level(vboard::SCLK));
    EXPECT_FALSE(wire.level(vboard::MOSI));
    EXPECT_FALSE(wire.level(vboard::MISO));
    EXPECT_TRUE(wire.level(vboard::CE0));
    EXPECT_TRUE(wire.level(vboard::CE1));
    EXPECT_EQ(wire.now(), 0u);
}

// A level set again is no change; listeners see changes in the order they
// were attached; MISO follows its driver right after the change that
// moved it, at the same instant.
TEST(Wire, PassesEachChangeOnceToEveryListenerInOrder)
{
    Wire wire;
    std::string order;
    struct Named : vboard::WireListener {
        Named(std::string& order, char name) : order_(order), name_(name) {}
        void onChange(uint64_t, Signal s, bool level) override
        {
            order_ += name_;
            order_ += vboard::signalName(s);
            order_ += level ? "1 " : "0 ";
        }
        std::string& order_;
        char name_;
    } first(order, 'a'), second(order, 'b');
    wire.attach(first);
    wire.attach(second);
    wire.setMisoDriver([&wire] { return wire.level(vboard::MOSI); }); // a loop back
    wire.advance(5);
    wire.set(vboard::MOSI, true);
    wire.set(vboard::MOSI, true);
    wire.set(vboard::CE0, true); // already high
    wire.set(vboard::SCLK, true);
    EXPECT_EQ(order, "aMOSI1 bMOSI1 aMISO1 bMISO1 aSCLK1 bSCLK1 ");
    EXPECT_TRUE(wire.level(vboard::MISO));
    EXPECT_EQ(wire.now(), 5u);
}

struct ModeRow {
    unsigned mode;
    bool idle;          // SCLK's level between bits (CPOL)
    bool dataOnLeading; // MOSI changes at the leading edge's instant (CPHA 1)
};

std::ostream& operator<<(std::ostream& os, const ModeRow& r) { return os << "mode " << r.mode; }

class ShiftModes : public ::testing::TestWithParam<ModeRow> {};

// 0xA5 clocked MSB first: 16 edges a byte, 8 periods of 2 * halfNs, the
// clock back at its idle level, data changed while the clock idles (CPHA
// 0) or with the leading edge (CPHA 1), and MISO sampled after the data
// is set up: looped back to MOSI, the byte comes back whole.
TEST_P(ShiftModes, ClocksAByteAsTheModeDefines)
{
    const ModeRow& row = GetParam();
    Wire wire;
    wire.set(vboard::SCLK, row.idle);
    wire.setMisoDriver([&wire] { return wire.level(vboard::MOSI); });
    WireRecord record;
    wire.attach(record);
    const uint8_t in = vboard::shiftByte(wire, 0xA5, row.mode, 50);
    EXPECT_EQ(in, 0xA5);
    EXPECT_EQ(wire.now(), 8u * 100);
    EXPECT_EQ(wire.level(vboard::SCLK), row.idle);
    EXPECT_EQ(record.count(vboard::SCLK), 16u);
    uint64_t leadingAt = ~0ull;
    bool sclk = row.idle;
    for (const WireRecord::Change& c : record.changes) {
        if (c.signal == vboard::SCLK) {
            sclk = c.level;
            if (sclk != row.idle) {
                leadingAt = c.timeNs;
            }
        } else if (c.signal == vboard::MOSI) {
            if (row.dataOnLeading) {
                EXPECT_EQ(c.timeNs, leadingAt) << "MOSI changed at " << c.timeNs;
                EXPECT_NE(sclk, row.idle);
            } else {
                EXPECT_EQ(sclk, row.idle) << "MOSI changed at " << c.timeNs;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ShiftModes,
                         ::testing::Values(ModeRow{0, false, false}, ModeRow{1, false, true},
                                           ModeRow{2, true, false}, ModeRow{3, true, true}),
                         [](const auto& info) { return "mode" + std::to_string(info.param.mode); });

} // namespace
