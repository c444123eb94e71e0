// SPDX-License-Identifier: GPL-3.0-or-later
// The state file's text read back as written, and the restore frames of a
// saved state, in their order.
#include "SavedState.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using voltsetd::Channels;
using voltsetd::RestoreFrame;

TEST(SavedState, WrittenThenReadBack)
{
    Channels c{};
    c[0] = {65535, 65535, true};
    c[3] = {12, 34, false};
    c[7] = {0, 0, false};
    char dir[] = "/tmp/voltsetd-state-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/state.json";
    std::ofstream(path) << voltsetd::formatStateFile("e5f0-1", c);
    std::string boot, error;
    Channels back{};
    ASSERT_EQ(voltsetd::readStateFile(path, boot, back, error), voltsetd::StateRead::Loaded) << error;
    EXPECT_EQ(boot, "e5f0-1");
    EXPECT_EQ(back, c);
    std::remove(path.c_str());
    EXPECT_EQ(voltsetd::readStateFile(path, boot, back, error), voltsetd::StateRead::Missing);
    rmdir(dir);
}

TEST(SavedState, RestoreFramesPerChannelInOrder)
{
    Channels c{};
    EXPECT_TRUE(voltsetd::restoreFrames(c).empty()); // the power-on state needs nothing
    c[0] = {7, 7, true};      // DAC code only
    c[1] = {9, 0, true};      // a pending input, DAC 0
    c[2] = {5, 6, false};     // all three
    c[6] = {0, 0, false};     // off only
    const std::vector<RestoreFrame> expected = {
        {3, 0, 7}, {0, 1, 9}, {3, 2, 6}, {0, 2, 5}, {4, 2, 0}, {4, 6, 0},
    };
    EXPECT_EQ(voltsetd::restoreFrames(c), expected);
}

} // namespace
