// SPDX-License-Identifier: GPL-3.0-or-later
// voltseq's --speed on the virtual board: the divider it sets after the
// driver's set-up is the one the frames go out at, in the VCD and in the
// board's log; without --speed the reset divider stays.
#include "VcdTrace.h"
#include "VirtualBoard.h"

#include <testsupport/Process.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

using vboardtest::Args;

TEST(VoltseqOnVirtualBoard, SpeedSetsTheClockOfEveryFrame)
{
    VBOARD_REQUIRE_SUPPORT();
    vboardtest::VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string seq = b.work() + "/seq";
    std::ofstream(seq) << "3 0 0x8000\nwait 1ms\n0 15 100\n";
    struct Row {
        Args speed;
        uint64_t periodNs; // 4 ns of the 250 MHz core clock per step of the divider
        std::string logClock;
    };
    const Row rows[] = {
        {{"--speed", "1000000"}, 250 * 4, "1 MHz (CDIV 250)"},
        {{"--speed", "40000000"}, 8 * 4, "31.25 MHz (CDIV 8)"},
        {{}, 65536 * 4, "3.8147 kHz (CDIV 0)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.logClock);
        unlink(b.statePath().c_str());
        unlink(b.vcdPath().c_str());
        Args program = {"voltseq"};
        program.insert(program.end(), row.speed.begin(), row.speed.end());
        program.push_back(seq);
        const vboardtest::BoardRun r = b.run({"--state", b.statePath(), "--vcd", b.vcdPath()}, program);
        ASSERT_EQ(r.result.status, 0) << r.describe();
        vcdtrace::Trace trace;
        std::string error;
        ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
        const auto ce0 = vcdtrace::assertions(trace, "CE0");
        ASSERT_EQ(ce0.size(), 2u);
        ASSERT_EQ(r.log.size(), 2u) << r.describe();
        for (size_t i = 0; i < ce0.size(); ++i) {
            EXPECT_EQ(ce0[i].clocks, 24u) << i;
            EXPECT_EQ(ce0[i].clockPeriod, row.periodNs) << i;
            EXPECT_NE(r.log[i].find(row.logClock), std::string::npos) << r.log[i];
        }
    }
}

// The summary on the board, whatever MISO carries: every frame reached the
// converter ("en échec : 0"); the read-backs that differ are counted apart.
// With SDO on MISO (the default) each frame reads back the bits of earlier
// ones, so all differ; with MISO tied to MOSI none does.
TEST(VoltseqOnVirtualBoard, ReadBacksThatDifferAreNoFailures)
{
    VBOARD_REQUIRE_SUPPORT();
    vboardtest::VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string seq = b.work() + "/seq";
    std::ofstream(seq) << "3 0 0x8000\n0 15 100\n4 7\n";
    struct Row {
        Args miso;
        std::string summary;
    };
    const Row rows[] = {
        {{}, "voltseq: commandes envoyées : 3, relectures différentes : 3, en échec : 0\n"},
        {{"--miso", "mosi"}, "voltseq: commandes envoyées : 3, relectures différentes : 0, en échec : 0\n"},
        {{"--miso", "none"}, "voltseq: commandes envoyées : 3, relectures différentes : 3, en échec : 0\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.summary);
        unlink(b.statePath().c_str());
        Args board = {"--state", b.statePath()};
        board.insert(board.end(), row.miso.begin(), row.miso.end());
        const vboardtest::BoardRun r = b.run(board, {"voltseq", seq});
        EXPECT_EQ(r.result.status, 0) << r.describe();
        EXPECT_EQ(r.otherErr, row.summary) << r.describe();
    }
}

} // namespace
