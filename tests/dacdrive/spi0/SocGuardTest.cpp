// SPDX-License-Identifier: GPL-3.0-or-later
// RealLtc2600 on a board whose device tree names its SoC: on a SoC the
// bcm2835 library does not know (the Pi 5's BCM2712) it makes no bus call at
// all, names the SoC on standard error and takes the SPI0 failure path;
// every other board is set up as before. Each case runs in a child, since
// the failure ends the process.
#include "CompatibleFile.h"

#include <dacdrive/RealLtc2600.h>
#include <fakebus/FakeBus.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char kSpiMessage[] = "\nL'initialisation de la SPI a échouée. Avez-vous pensé à exécuter "
                           "le programme avec `sudo` ?\n";
const char kPi5Line[] = "SoC BCM2712 (Raspberry Pi 5) : la bibliothèque bcm2835 n'y connaît pas "
                        "SPI0 ; utilisez --device /dev/spidev0.0\n";

struct GuardRow {
    std::string name;
    std::string compatible; // the list's bytes
    bool noDeviceTree;
    int status;
    std::string out;
    std::string err;        // then "calls N" from the child's exit
    int busCalls;
};

std::ostream& operator<<(std::ostream& os, const GuardRow& row)
{
    return os << row.name;
}

void reportCalls()
{
    fprintf(stderr, "calls %zu\n", fakebus::calls().size());
    fflush(stderr);
}

std::string readAll(int fd)
{
    std::string text;
    char chunk[256];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

class SocGuard : public ::testing::TestWithParam<GuardRow> {};

TEST_P(SocGuard, RefusesASocTheLibraryDoesNotKnowBeforeAnyBusCall)
{
    const GuardRow& row = GetParam();
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int fd : {out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        fakebus::reset();
        compatible_set(row.noDeviceTree ? nullptr : row.compatible.data(), row.compatible.size());
        atexit(reportCalls);
        RealLtc2600* dac = new RealLtc2600();
        (void)dac;
        fprintf(stderr, "mode %s\n", compatible_last_mode());
        exit(0);
    }
    close(out[1]);
    close(err[1]);
    const std::string outText = readAll(out[0]);
    const std::string errText = readAll(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);
    EXPECT_EQ(outText, row.out);
    EXPECT_EQ(errText, row.err + "calls " + std::to_string(row.busCalls) + "\n");
}

const std::string kPi5 = std::string("raspberrypi,5-model-b\0brcm,bcm2712\0", 35);
const std::string kPi4 = std::string("raspberrypi,4-model-b\0brcm,bcm2711\0", 35);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, SocGuard, ::testing::Values(
    GuardRow{"pi5", kPi5, false, 255, kSpiMessage, kPi5Line, 0},
    GuardRow{"pi500", std::string("raspberrypi,500\0brcm,bcm2712\0", 29), false, 255, kSpiMessage, kPi5Line, 0},
    // Other boards, and machines without a device tree, are set up as before
    // (five calls); the list is opened close-on-exec.
    GuardRow{"pi4", kPi4, false, 0, "", "mode re\n", 5},
    GuardRow{"name_inside_an_entry", std::string("brcm,bcm27120\0", 14), false, 0, "", "mode re\n", 5},
    GuardRow{"no_device_tree", "", true, 0, "", "mode re\n", 5}),
    [](const ::testing::TestParamInfo<GuardRow>& info) { return info.param.name; });
// clang-format on

} // namespace
