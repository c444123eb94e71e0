// SPDX-License-Identifier: GPL-3.0-or-later
// One converter, two links: a sequence of commands run as voltset on the
// virtual board, one run at a time with --state, and the same sequence
// sent with voltset -s to simdac end in the same eight channels.
#include "VirtualBoard.h"

#include <testsupport/SimdacProcess.h>

#include <gtest/gtest.h>

namespace {

using vboardtest::Args;

TEST(OneConverterTwoLinks, TheSameSequenceEndsInTheSameChannels)
{
    VBOARD_REQUIRE_SUPPORT();
    DACTEST_REQUIRE_ISOLATION();
    const std::vector<Args> sequence = {
        {"-c", "0", "-n", "0", "-d", "0x1111"}, {"-c", "3", "-n", "1", "-d", "0x8000"},
        {"-c", "2", "-n", "2", "-d", "1000"},   {"-c", "4", "-n", "1"},
        {"-c", "1", "-n", "15"},                {"-c", "3", "-n", "7", "-d", "65535"},
        {"-c", "4", "-n", "6"},                 {"-c", "0", "-n", "15", "-d", "42"},
    };

    vboardtest::VirtualBoard board;
    ASSERT_TRUE(board.ok()) << board.error();
    for (const Args& args : sequence) {
        const vboardtest::BoardRun r = board.voltset(args, {"--quiet"});
        ASSERT_EQ(r.result.status, 0) << r.describe();
    }
    testsupport::State onBoard;
    std::string error;
    ASSERT_TRUE(testsupport::parseState(board.stateText(), onBoard, &error)) << error;

    testsupport::SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    for (const Args& args : sequence) {
        Args argv = {VOLTSET_BIN, "-s"};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::ProcessResult r = testsupport::run(argv);
        ASSERT_EQ(r.status, 0) << testsupport::describe(r);
    }
    testsupport::State onSimulator;
    ASSERT_TRUE(sim.waitAccepted(sequence.size(), 10000, &onSimulator));

    EXPECT_EQ(onBoard.accepted, sequence.size());
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(onBoard.channels[i].input, onSimulator.channels[i].input) << i;
        EXPECT_EQ(onBoard.channels[i].dac, onSimulator.channels[i].dac) << i;
        EXPECT_EQ(onBoard.channels[i].powered, onSimulator.channels[i].powered) << i;
        EXPECT_DOUBLE_EQ(onBoard.channels[i].volts, onSimulator.channels[i].volts) << i;
    }
}

} // namespace
