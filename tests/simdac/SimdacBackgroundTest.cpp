// SPDX-License-Identifier: GPL-3.0-or-later
// simdac --background: the command returns only once the simulator listens,
// so that a `voltset -s` right after it always finds it; a failed start
// returns its status and reason. Runs as init of a private PID namespace:
// the detached simulators become children of this process, which reaps them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

using testsupport::ProcessResult;

namespace {

const std::string kSimdac = SIMDAC_BIN;
const std::string kVoltset = VOLTSET_BIN;

// The pid of a readiness line "simdac prêt (pid : N)\n" (0 when it is not one).
pid_t readyPid(const std::string& out)
{
    const std::string head = "simdac prêt (pid : ";
    if (out.rfind(head, 0) != 0) {
        return 0;
    }
    const size_t close = out.find(")\n", head.size());
    if (close == std::string::npos) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(out.substr(head.size(), close - head.size())));
}

// Stops a detached simulator by its pid and reaps it (it is our child once
// its parent, the command, has ended). Returns its exit status, -1 when it
// had to be killed.
int stopDetached(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 10000; ++i) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 && errno == ECHILD && kill(pid, 0) != 0) {
            return 0;
        }
        usleep(1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

std::string statField(pid_t pid, int field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = stat.rfind(')');
    if (at == std::string::npos) {
        return "";
    }
    // Fields after the name: 3 is the state, 4 the parent, 5 the group, 6 the session.
    at += 2;
    for (int f = 3; f < field && at != std::string::npos; ++f) {
        at = stat.find(' ', at);
        at = at == std::string::npos ? at : at + 1;
    }
    return at == std::string::npos ? "" : stat.substr(at, stat.find(' ', at) - at);
}

std::string fdTarget(pid_t pid, int fd)
{
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

class SimdacBackground : public ::testing::Test {
protected:
    void SetUp() override
    {
        DACTEST_REQUIRE_ISOLATION();
        ASSERT_TRUE(dir_.ok());
    }
    testsupport::TempDir dir_{"simdac-bg"};
};

TEST_F(SimdacBackground, VoltsetRightAfterItAlwaysFindsTheSimulator)
{
    const std::string state = dir_.file("state.json");
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const ProcessResult started = testsupport::run({kSimdac, "--background", "--quiet", "--local", "--state", state});
        ASSERT_EQ(started.status, 0) << testsupport::describe(started);
        const pid_t pid = readyPid(started.out);
        ASSERT_GT(pid, 0) << started.out;
        EXPECT_EQ(started.out, "simdac prêt (pid : " + std::to_string(pid) + ")\n");
        EXPECT_EQ(started.err, "");

        const ProcessResult sent = testsupport::run({kVoltset, "-s", "-c", "3", "-n", "0", "-d", "0x8000"});
        EXPECT_EQ(sent.status, 0) << testsupport::describe(sent);
        EXPECT_NE(sent.out.find("Envoi de la trame [0x30][0x80][0x00] au simulateur de DAC (pid : "
                      + std::to_string(pid) + ")\n"),
            std::string::npos)
            << sent.out;

        if (round == 1) {
            // Detached: its own session, nothing read from the caller, and
            // (--quiet) nothing written to it: run() has seen both of its
            // pipes closed.
            EXPECT_EQ(statField(pid, 6), std::to_string(pid));
            EXPECT_EQ(fdTarget(pid, 0), "/dev/null");
            EXPECT_EQ(fdTarget(pid, 1), "/dev/null");
            EXPECT_EQ(fdTarget(pid, 2), "/dev/null");
        }
        testsupport::State s;
        bool applied = false;
        for (int i = 0; i < 5000 && !applied; ++i) {
            applied = testsupport::parseState(testsupport::readFile(state), s) && s.accepted == 1;
            if (!applied) {
                usleep(1000);
            }
        }
        EXPECT_TRUE(applied) << testsupport::readFile(state);
        EXPECT_EQ(s.channels[0].dac, 0x8000);
        EXPECT_EQ(stopDetached(pid), 0);
    }
}

TEST_F(SimdacBackground, FailedStartReturnsItsStatusAndReason)
{
    testsupport::SimdacProcess first;
    ASSERT_TRUE(first.started()) << first.error();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string reason;
    } table[] = {
        {"another simdac runs", {"--quiet"},
            "un autre simdac tourne déjà pour cet utilisateur (pid : " + std::to_string(first.pid()) + ")"},
        {"state path is a folder", {"--state", dir_.path()}, "fichier d'état refusé"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv = {kSimdac, "--background", "--local"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const ProcessResult r = testsupport::run(argv, {});
        EXPECT_EQ(r.status, 1) << testsupport::describe(r);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(row.reason), std::string::npos) << r.err;
    }
    EXPECT_EQ(first.stop().status, 0);
}

// Without --quiet the simulator goes on writing where the caller's output
// went: frames applied later show in the caller's file.
TEST_F(SimdacBackground, WithoutQuietItsLaterOutputStaysWithTheCaller)
{
    const std::string log = dir_.file("simdac.log");
    const ProcessResult started = testsupport::run({"/bin/sh", "-c", "exec \"$0\" --background --local >\"$1\" 2>&1", kSimdac, log});
    ASSERT_EQ(started.status, 0) << testsupport::describe(started);
    const std::string first = testsupport::readFile(log);
    const pid_t pid = readyPid(first);
    ASSERT_GT(pid, 0) << first;
    // The channel table that follows the readiness line is whole on return.
    EXPECT_NE(first.find("\n    H "), std::string::npos) << first;

    ASSERT_TRUE(testsupport::queueFrame(pid, 0x318000));
    bool shown = false;
    for (int i = 0; i < 5000 && !shown; ++i) {
        shown = testsupport::readFile(log).find(testsupport::frameLine(1, 0x318000)) != std::string::npos;
        if (!shown) {
            usleep(1000);
        }
    }
    EXPECT_TRUE(shown) << testsupport::readFile(log);
    EXPECT_EQ(stopDetached(pid), 0);
    EXPECT_NE(testsupport::readFile(log).find("simdac arrêté : acceptées 1, refusées 0, sans effet 0\n"), std::string::npos);
}

} // namespace
