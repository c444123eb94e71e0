// SPDX-License-Identifier: GPL-3.0-or-later
// What the wall's copy of /dev keeps, read from a folder made for the
// test with ordinary files under the names of devices (no device node is
// ever made): every spidev, GPIO chip and memory device is left out.
#include "DeviceWall.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(DeviceWallCopy, LeavesOutEveryDeviceABoardProgramCouldTakeForTheConverters)
{
    char folder[] = "/tmp/vboard-wall-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::vector<std::string> hidden = {"mem", "gpiomem", "gpiomem0", "spidev0.0", "spidev0.1",
                                             "spidev1.0", "spidev10.3", "gpiochip0", "gpiochip4"};
    const std::vector<std::string> kept = {"null", "zero", "tty", "memory_bandwidth", "spi", "gpio",
                                           "ttyAMA0", "kmem"};
    for (const auto& names : {hidden, kept}) {
        for (const std::string& name : names) {
            const int fd = open((std::string(folder) + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << name;
            close(fd);
        }
    }
    ASSERT_EQ(mkdir((std::string(folder) + "/pts").c_str(), 0700), 0);
    ASSERT_EQ(symlink("spidev0.0", (std::string(folder) + "/spi-link").c_str()), 0);

    std::vector<std::string> copied;
    std::string error;
    ASSERT_TRUE(vboard::namesCopied(folder, copied, error)) << error;
    std::sort(copied.begin(), copied.end());
    std::vector<std::string> expected = kept;
    expected.push_back("pts");
    expected.push_back("spi-link"); // a link: it leads to nothing in the copy
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(copied, expected);

    for (const auto& names : {hidden, kept}) {
        for (const std::string& name : names) {
            unlink((std::string(folder) + "/" + name).c_str());
        }
    }
    unlink((std::string(folder) + "/spi-link").c_str());
    rmdir((std::string(folder) + "/pts").c_str());
    rmdir(folder);
}

} // namespace
