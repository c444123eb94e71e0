// SPDX-License-Identifier: GPL-3.0-or-later
// Lines cut from a byte stream as it arrives: the 4096-byte bound (a CR
// included), the overrun read to its end, the partial line kept.
#include "LineAssembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using voltsetd::LineAssembler;

// Feeds `pieces` one after the other, taking every event after each.
std::vector<std::string> events(const std::vector<std::string>& pieces, LineAssembler& a)
{
    std::vector<std::string> out;
    std::string line;
    for (const std::string& p : pieces) {
        a.feed(p.data(), p.size());
        for (;;) {
            const LineAssembler::Kind k = a.next(line);
            if (k == LineAssembler::Kind::None) {
                break;
            }
            out.push_back(k == LineAssembler::Kind::Line ? "line:" + line : "overrun");
        }
    }
    return out;
}

TEST(LineAssembler, CutsAtLineFeedsAcrossReads)
{
    LineAssembler a;
    EXPECT_EQ(events({"*IDN?\nSOUR1:", "VOLT 1\r\n\n", "x"}, a),
              (std::vector<std::string>{"line:*IDN?", "line:SOUR1:VOLT 1\r", "line:"}));
    EXPECT_EQ(a.buffered(), 1u);
}

TEST(LineAssembler, TheBoundCountsTheCarriageReturn)
{
    const std::string atBound(LineAssembler::kMaxLine - 1, 'a');
    LineAssembler a;
    EXPECT_EQ(events({atBound + "\r\n"}, a), (std::vector<std::string>{"line:" + atBound + "\r"}));
    LineAssembler b;
    EXPECT_EQ(events({atBound + "a\r\n", "*OPC?\n"}, b),
              (std::vector<std::string>{"overrun", "line:*OPC?"}));
}

TEST(LineAssembler, ALongLineInPiecesIsOneOverrunAndNeverKept)
{
    LineAssembler a;
    std::vector<std::string> pieces(300, std::string(1000, 'x'));
    pieces.push_back("tail;SOUR1:VOLT 5\nnext\n");
    EXPECT_EQ(events(pieces, a), (std::vector<std::string>{"overrun", "line:next"}));
    // Memory stays bounded while discarding.
    LineAssembler b;
    for (int i = 0; i < 100; ++i) {
        events({std::string(1000, 'y')}, b);
        EXPECT_LE(b.buffered(), LineAssembler::kMaxLine);
    }
}

} // namespace
