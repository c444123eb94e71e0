// SPDX-License-Identifier: GPL-3.0-or-later
// voltset -s against a real simdac: output, status, and the frame word the
// simulator received. Runs as init of a private PID namespace, so the
// simulator each test starts is the only one "pidof simdac" can find.
#include "Expected.h"

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ex = voltset_expected;
using Args = std::vector<std::string>;

const std::string kVoltset = VOLTSET_BIN;
// Command 15 is unused: the simulator counts it as a no-op. Queued after
// voltset has ended, it shows that voltset queued nothing more.
constexpr uint32_t kMarker = 0xF00000;

struct SimRow {
    std::string name;
    Args args;
    int status;
    std::string out; // everything before the driver's "Envoi" line
    bool sends = false;
    uint32_t frame = 0;
    bool simulatorRunning = true;
};

std::ostream& operator<<(std::ostream& os, const SimRow& row)
{
    return os << row.name;
}

SimRow sends(std::string name, Args args, int cmd, int ch, std::string value, uint32_t frame)
{
    return SimRow{std::move(name), std::move(args), 0, ex::trace(cmd, ch, value), true, frame};
}

SimRow ends(std::string name, Args args, std::string out, bool simulatorRunning = true)
{
    return SimRow{std::move(name), std::move(args), 1, std::move(out), false, 0,
                  simulatorRunning};
}

// The real voltset must never take the hardware path here: every row has
// to select the simulator (-s, --simulator or an abbreviation of it, or a
// group of short options holding s), arguments of options not counted.
bool selectsSimulator(const Args& args)
{
    auto isPrefixOf = [](const std::string& a, const char* longName) {
        return a.size() >= 3 && std::string(longName).compare(0, a.size(), a) == 0;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            return false;
        }
        if (a.rfind("--", 0) == 0) {
            const std::string name = a.substr(0, a.find('='));
            if (isPrefixOf(name, "--simulator") && name == a) {
                return true;
            }
            if (name == a && (isPrefixOf(a, "--cmd") || isPrefixOf(a, "--numdac")
                              || isPrefixOf(a, "--data"))) {
                ++i; // its argument is the next word
            }
        } else if (a.size() >= 2 && a[0] == '-') {
            for (size_t k = 1; k < a.size(); ++k) {
                if (a[k] == 's') {
                    return true;
                }
                if (a[k] == 'c' || a[k] == 'n' || a[k] == 'd') {
                    if (k + 1 == a.size()) {
                        ++i;
                    }
                    break;
                }
            }
        }
    }
    return false;
}

class VoltsetOnSimulator : public ::testing::TestWithParam<SimRow> {};

TEST_P(VoltsetOnSimulator, DeliversTheFrameWord)
{
    DACTEST_REQUIRE_ISOLATION();
    const SimRow& row = GetParam();
    ASSERT_TRUE(selectsSimulator(row.args)) << "row would reach the hardware path";

    testsupport::SimdacOptions simOpts;
    simOpts.quiet = false; // its frame lines show the words it received
    std::unique_ptr<testsupport::SimdacProcess> sim;
    if (row.simulatorRunning) {
        sim = std::make_unique<testsupport::SimdacProcess>(simOpts);
        ASSERT_TRUE(sim->started()) << sim->error();
    }

    Args argv = {kVoltset};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    testsupport::RunOptions opts;
    opts.timeoutMs = 10000;
    const testsupport::ProcessResult r = testsupport::run(argv, opts);
    const std::string seen = testsupport::describe(r);

    ASSERT_FALSE(r.timedOut || r.signaled) << seen;
    EXPECT_EQ(r.status, row.status) << seen;
    EXPECT_EQ(r.err, "") << seen;
    const int pid = sim ? static_cast<int>(sim->pid()) : 0;
    EXPECT_EQ(r.out, row.out + (row.sends ? ex::sendLine(row.frame, pid) : "")) << seen;
    if (!sim) {
        return;
    }

    ASSERT_TRUE(sim->send(kMarker));
    const uint64_t frames = row.sends ? 1 : 0;
    testsupport::State state;
    ASSERT_TRUE(sim->waitAccepted(frames + 1, 10000, &state)) << sim->out() << sim->err();
    if (row.sends) {
        EXPECT_TRUE(sim->waitOut(testsupport::frameLine(1, row.frame))) << sim->out();
    }
    EXPECT_TRUE(sim->waitOut(testsupport::frameLine(frames + 1, kMarker))) << sim->out();
    const testsupport::ProcessResult stopped = sim->stop();
    EXPECT_EQ(stopped.err, "");
    ASSERT_TRUE(sim->readState(state));
    EXPECT_EQ(state.accepted, frames + 1);
    EXPECT_EQ(state.rejected, 0u);
}

const std::string v8000 = "32768 (0x8000) -> 2.50004 V";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, VoltsetOnSimulator, ::testing::Values(
    sends("s_first", {"-s", "-c", "0", "-n", "15", "-d", "100"}, 0, 15, "100 (0x64) -> 0.00762951V", 0x0F0064),
    sends("s_last", {"-c", "3", "-n", "0", "-d", "0x8000", "-s"}, 3, 0, v8000, 0x308000),
    sends("s_grouped", {"-sc", "3", "-n", "0", "-d", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("s_long", {"--simulator", "--cmd=2", "--numdac", "15", "--data", "0x1234"}, 2, 15, "4660 (0x1234) -> 0.355535V", 0x2F1234),
    sends("s_abbreviated", {"--s", "-c", "4", "-n", "7"}, 4, 7, "", 0x470000),
    sends("s_among_words", {"x", "-c", "1", "-s", "y", "-n", "2"}, 1, 2, "", 0x120000),
    sends("s_data_truncated", {"-s", "-c", "0", "-n", "1", "-d", "70000"}, 0, 1, "4464 (0x1170) -> 0.340581V", 0x011170),
    sends("s_negative_data", {"-s", "-c", "3", "-n", "6", "-d", "-1"}, 3, 6, "65535 (0xffff) -> 5       V", 0x36FFFF),
    ends("s_unknown_command", {"-s", "-c", "15", "-n", "0"}, ex::kUnknownCommand),
    ends("s_bad_dac", {"-s", "-n", "8", "-c", "3"}, ex::kInvalidDac),
    ends("s_help", {"-s", "--help"}, ex::usage(kVoltset)),
    // No simulator: the driver's set-up ends the run, before the command is looked at.
    ends("no_simulator", {"-s", "-c", "3", "-n", "0", "-d", "1"}, ex::kNoSimulator, false),
    ends("no_simulator_unknown_command", {"-s", "-c", "15", "-n", "0"}, ex::kNoSimulator, false)),
    [](const ::testing::TestParamInfo<SimRow>& info) { return info.param.name; });
// clang-format on

// A frame the simulator cannot take (no room at all in its queue of
// pending signals: it runs under a limit of 0) fails the run, after the
// line and the diagnostic.
TEST(VoltsetLostFrame, ExitsWithStatusOne)
{
    DACTEST_REQUIRE_ISOLATION();
    testsupport::SimdacOptions simOpts;
    simOpts.pendingLimit = 0;
    testsupport::SimdacProcess sim(simOpts);
    ASSERT_TRUE(sim.started()) << sim.error();

    const testsupport::ProcessResult r = testsupport::run({kVoltset, "-s", "-c", "3", "-n", "0", "-d", "0x8000"});
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_EQ(r.out, ex::trace(3, 0, v8000) + ex::sendLine(0x308000, sim.pid()));
    EXPECT_EQ(r.err, "sigqueue: Resource temporarily unavailable\n");
}

// Standard output that fails: a pipe whose reader is gone before voltset
// writes, and a full device. The frame goes out either way and the status
// is that of a delivered frame; only the second is reported.
TEST(VoltsetBrokenOutput, FrameStillGoesOut)
{
    DACTEST_REQUIRE_ISOLATION();
    testsupport::SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());

    for (const bool closedPipe : {true, false}) {
        SCOPED_TRACE(closedPipe ? "closed pipe" : "/dev/full");
        int out = -1;
        int pipeFds[2] = {-1, -1};
        if (closedPipe) {
            ASSERT_EQ(pipe(pipeFds), 0);
            close(pipeFds[0]);
            out = pipeFds[1];
        } else {
            out = open("/dev/full", O_WRONLY);
            ASSERT_GE(out, 0);
        }
        const std::string errPath = dir.file("err");
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(err, 0);
        const pid_t child = fork();
        if (child == 0) {
            dup2(out, 1);
            dup2(err, 2);
            signal(SIGPIPE, SIG_DFL);
            execl(kVoltset.c_str(), kVoltset.c_str(), "-s", "-c", "3", "-n", "2", "-d", "0x1234", nullptr);
            _exit(127);
        }
        close(out);
        close(err);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::ifstream in(errPath);
        const std::string errText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << errText;
        if (closedPipe) {
            EXPECT_EQ(errText, "");
        } else {
            // One line; the cause follows when the system still gives it.
            EXPECT_EQ(errText.rfind("voltset : erreur d'écriture sur la sortie standard", 0), 0u) << errText;
            EXPECT_EQ(std::count(errText.begin(), errText.end(), '\n'), 1) << errText;
        }
    }
    testsupport::State state;
    ASSERT_TRUE(sim.waitAccepted(2, 10000, &state));
    EXPECT_EQ(state.channels[2].dac, 0x1234);
}

} // namespace
