// SPDX-License-Identifier: GPL-3.0-or-later
// robust_sender: one sender of a stream of frames through SimDac, for the
// load and fault tests.
//
//   robust_sender RESULTS CHANNEL COUNT [PID AFTER]
//
// Creates one SimDac (so the simulator lookup runs once, as in voltset),
// then issues COUNT operations on CHANNEL, frame i being the one of
// LoadFrames.h. RESULTS gets one line per send, "<i> <result>", the result
// being what the operation returned (0 or -1). With PID and AFTER, it then
// creates RESULTS.waiting, waits (at most 20 s) until process PID no longer
// exists, and issues AFTER more operations through the same driver.
// The driver's own output (trace, send line, diagnostics) goes to the
// standard streams as usual.
#include <dacdrive/SimDac.h>
#include <frontend/DriverFrontEnd.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "LoadFrames.h"

namespace {

int issue(ILtc2600& dac, unsigned channel, unsigned i)
{
    return frontend::issue(dac, loadframes::command(i), channel, loadframes::value(channel, i));
}

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4 && argc != 6) {
        std::fprintf(stderr, "usage: robust_sender RESULTS CHANNEL COUNT [PID AFTER]\n");
        return 2;
    }
    const std::string resultsPath = argv[1];
    FILE* results = std::fopen(resultsPath.c_str(), "w");
    if (results == nullptr) {
        std::perror(argv[1]);
        return 2;
    }
    const unsigned channel = static_cast<unsigned>(std::atoi(argv[2]));
    const unsigned count = static_cast<unsigned>(std::atoi(argv[3]));
    const pid_t waitFor = argc == 6 ? static_cast<pid_t>(std::atoi(argv[4])) : 0;
    const unsigned after = argc == 6 ? static_cast<unsigned>(std::atoi(argv[5])) : 0;

    ILtc2600* dac = new SimDac();
    unsigned i = 0;
    for (; i < count; ++i) {
        std::fprintf(results, "%u %d\n", i, issue(*dac, channel, i));
    }
    if (waitFor > 0) {
        std::fflush(results);
        FILE* mark = std::fopen((resultsPath + ".waiting").c_str(), "w");
        if (mark != nullptr) {
            std::fclose(mark);
        }
        for (int tries = 0; !gone(waitFor); ++tries) {
            if (tries == 20000) {
                std::fprintf(stderr, "robust_sender: process %d still there\n", static_cast<int>(waitFor));
                return 3;
            }
            usleep(1000);
        }
        for (; i < count + after; ++i) {
            std::fprintf(results, "%u %d\n", i, issue(*dac, channel, i));
        }
    }
    delete dac;
    return std::fclose(results) == 0 ? 0 : 2;
}
