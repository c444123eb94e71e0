// SPDX-License-Identifier: GPL-3.0-or-later
// The start of simdac under signals: a sender that queues frames and then a
// stop request as soon as a starting simdac shows the frame signal blocked
// or caught (what the driver takes for a simulator) never kills it, whether it wins
// the lock (it takes the frames, then stops cleanly) or loses it (it ends
// with its message and status 1). Runs as init of a private PID namespace,
// each simulator stopped by its pid.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <simlink/ProcessChecks.h>
#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

namespace {

const std::string kSimdac = SIMDAC_BIN;
constexpr uint32_t kFrame = 0x308000; // write and update A, mid-scale

// Whether `pid` runs simdac (exec done) and looks like a simulator to the
// driver: SIGRTMIN blocked (as while it starts) or caught (as while it
// waits in sigwaitinfo, which shows it unblocked meanwhile).
bool looksLikeASimulator(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool named = false, shown = false;
    while (std::getline(status, line)) {
        if (line.rfind("Name:", 0) == 0) {
            named = line == "Name:\tsimdac"; // not the test itself between fork and exec
        } else if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            shown = shown || ((mask >> (SIGRTMIN - 1)) & 1) != 0;
        }
    }
    return named && shown;
}

struct Start {
    pid_t pid = -1;
    int out = -1; // its standard output and error
};

Start startSimdac(const std::string& state)
{
    int fds[2];
    Start s;
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return s;
    }
    s.pid = fork();
    if (s.pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execl(kSimdac.c_str(), kSimdac.c_str(), "--quiet", "--state", state.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    s.out = fds[0];
    fcntl(s.out, F_SETFL, O_NONBLOCK);
    return s;
}

double secondsSince(const timespec& start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) / 1e9;
}

// Floods the starting simdac: once it looks like a simulator,
// up to 20 frames, then SIGTERM. Reads its output meanwhile; returns its
// wait status (bounded: 30 s, then it is killed and -1 returned, with what
// was sent in `output`), and in `frames` how many were queued.
int floodAndReap(Start s, std::string& output, int& frames)
{
    frames = 0;
    bool stopped = false;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int spins = 0; secondsSince(start) < 30; ++spins) {
        char buf[256];
        for (ssize_t n; (n = read(s.out, buf, sizeof buf)) > 0;) {
            output.append(buf, static_cast<size_t>(n));
        }
        int status = 0;
        if (waitpid(s.pid, &status, WNOHANG) == s.pid) {
            for (ssize_t n; (n = read(s.out, buf, sizeof buf)) > 0;) {
                output.append(buf, static_cast<size_t>(n));
            }
            close(s.out);
            return status;
        }
        if (!stopped && looksLikeASimulator(s.pid)) {
            union sigval v;
            v.sival_int = static_cast<int>(kFrame);
            if (frames < 20 && sigqueue(s.pid, SIGRTMIN, v) == 0) {
                ++frames;
            } else {
                stopped = kill(s.pid, SIGTERM) == 0;
            }
        }
        if (spins > 1000) {
            const struct timespec nap = {0, 10000};
            nanosleep(&nap, nullptr);
        }
    }
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
    close(s.out);
    output += "\n(" + std::to_string(frames) + " frames sent, " + (stopped ? "" : "not ") + "stopped)";
    return -1;
}

class SimdacStartWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        DACTEST_REQUIRE_ISOLATION();
        // A user-mode emulator catches every signal from its own start, so
        // /proc shows a starting simdac ready before its first line runs,
        // and the flood kills it there: the window cannot be seen.
        if (simlink::catchesSignal(getpid(), getuid(), SIGRTMIN)) {
            GTEST_SKIP() << "every signal shows caught here (user-mode emulator): /proc cannot tell when a starting "
                            "simdac takes signals";
        }
    }
};

TEST_F(SimdacStartWindow, FloodedWinnerTakesTheFramesAndStopsCleanly)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string state = dir.path() + "/state.json";
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string output;
        int frames = 0;
        const int status = floodAndReap(startSimdac(state), output, frames);
        ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << "status " << status << "\n" << output;
        ASSERT_EQ(WEXITSTATUS(status), 0) << output;
        ASSERT_NE(output.find("simdac prêt"), std::string::npos) << output;
        // Every frame queued to it was applied, the stop coming last.
        std::string error;
        testsupport::State s;
        ASSERT_TRUE(testsupport::parseState(testsupport::readFile(state), s, &error)) << error;
        ASSERT_EQ(s.accepted, static_cast<uint64_t>(frames)) << output;
    }
    // Every frame queued to a winner was applied, none killed it.
    std::string error;
    testsupport::State s;
    ASSERT_TRUE(testsupport::parseState(testsupport::readFile(state), s, &error)) << error;
    EXPECT_GT(s.accepted, 0u);
    EXPECT_EQ(s.channels[0].dac, 0x8000);
}

TEST_F(SimdacStartWindow, FloodedLoserEndsWithItsMessage)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    testsupport::SimdacProcess winner{testsupport::SimdacOptions{}};
    ASSERT_TRUE(winner.started()) << winner.error();
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string output;
        int frames = 0;
        const int status = floodAndReap(startSimdac(dir.path() + "/other.json"), output, frames);
        ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << "status " << status << "\n" << output;
        EXPECT_EQ(WEXITSTATUS(status), 1) << output;
        EXPECT_NE(output.find("un autre simdac tourne déjà pour cet utilisateur (pid : "
                              + std::to_string(winner.pid()) + ")"),
                  std::string::npos)
            << output;
    }
}

} // namespace
