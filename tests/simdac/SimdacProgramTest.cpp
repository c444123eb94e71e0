// SPDX-License-Identifier: GPL-3.0-or-later
// The simdac program, started for real inside the test's own PID namespace
// (see tests/fixtures/isolated-run) and driven with queued signals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <simlink/ProcessChecks.h>

#include <dacmodel/DacModel.h>

using testsupport::ProcessResult;
using testsupport::SimdacOptions;
using testsupport::SimdacProcess;
using testsupport::State;

namespace {

constexpr uint32_t w(uint32_t cmd, uint32_t addr, uint32_t value) { return cmd << 20 | addr << 16 | value; }

const std::string kSimdac = SIMDAC_BIN;

// The state file must show exactly the model (and tally) obtained by
// replaying the same words.
void expectMatchesReplay(const State& s, const std::vector<uint32_t>& words)
{
    dacmodel::DacModel model;
    dacmodel::Tally tally;
    for (uint32_t word : words) {
        tally.record(model.apply(word).outcome);
    }
    EXPECT_EQ(s.accepted, tally.accepted);
    EXPECT_EQ(s.rejected, tally.rejected);
    EXPECT_EQ(s.noop, tally.noop);
    for (unsigned i = 0; i < 8; ++i) {
        SCOPED_TRACE(std::string("channel ") + static_cast<char>('A' + i));
        EXPECT_EQ(s.channels[i].name, std::string(1, static_cast<char>('A' + i)));
        EXPECT_EQ(s.channels[i].input, model.channel(i).input);
        EXPECT_EQ(s.channels[i].dac, model.channel(i).dac);
        EXPECT_EQ(s.channels[i].powered, model.channel(i).powered);
        EXPECT_NEAR(s.channels[i].volts, model.volts(i), 1e-6);
    }
}

void sendAll(const SimdacProcess& sim, const std::vector<uint32_t>& words)
{
    for (uint32_t word : words) {
        ASSERT_TRUE(sim.send(word)) << "sigqueue: " << std::strerror(errno);
    }
}

// Stopped (state T in /proc/<pid>/stat), so that signals pile up unhandled.
bool waitStopped(pid_t pid)
{
    for (int i = 0; i < 5000; ++i) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// Frames of every kind, reproducible: mostly known commands on real
// channels, some to no channel and some with unused codes.
std::vector<uint32_t> mixedFrames(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint32_t> words;
    words.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = gen();
        const uint32_t kind = r % 16;
        const uint32_t cmd = kind < 13 ? (r >> 4) % 5 : 5 + (r >> 4) % 11;
        const uint32_t addr = kind == 12 ? 8 + (r >> 8) % 7 : (kind == 11 ? 15 : (r >> 8) % 8);
        words.push_back(w(cmd, addr, (r >> 12) & 0xFFFF));
    }
    return words;
}

class SimdacProgram : public ::testing::Test {
protected:
    void SetUp() override { DACTEST_REQUIRE_ISOLATION(); }
};

TEST_F(SimdacProgram, AnnouncesItselfAndWritesTheInitialState)
{
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    EXPECT_EQ(sim.out(), "simdac prêt (pid : " + std::to_string(sim.pid()) + ")\n");

    State s;
    std::string error;
    ASSERT_TRUE(sim.readState(s, &error)) << error << "\n" << sim.stateJson();
    EXPECT_EQ(s.pid, sim.pid());
    expectMatchesReplay(s, {});
    for (const auto& c : s.channels) {
        EXPECT_TRUE(c.powered);
        EXPECT_EQ(c.volts, 0.0);
    }
}

TEST_F(SimdacProgram, AppliesQueuedFrames)
{
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::vector<uint32_t> words = {
        w(3, 0, 0xFFFF), w(0, 1, 0x8000), w(1, 1, 0x1111), w(0, 2, 1234), w(2, 7, 4321), w(4, 3, 0),
        w(3, 15, 0x4000), w(4, 6, 0), w(0, 9, 5), w(7, 4, 5), w(15, 15, 0xFFFF), w(3, 5, 0x0001),
    };
    sendAll(sim, words);
    State s;
    ASSERT_TRUE(sim.waitAccepted(words.size(), 10000, &s)) << sim.stateJson();
    expectMatchesReplay(s, words);
    EXPECT_EQ(s.noop, 3u);
    EXPECT_NEAR(s.channels[0].volts, 0x4000 * 5.0 / 65535, 1e-6);
    EXPECT_FALSE(s.channels[6].powered);
    EXPECT_EQ(s.channels[6].volts, 0.0);
    // Code 1 keeps six significant digits (7.62951e-05 V), not six decimals.
    EXPECT_NEAR(s.channels[5].volts, 5.0 / 65535, 5.0 / 65535 * 1e-6);
}

// Refused signals are counted, named on standard error and change nothing;
// a valid frame afterwards still works.
struct Refusal {
    const char* name;
    bool plainKill;   // kill() instead of sigqueue()
    uint32_t word;    // queued when !plainKill
    std::string text; // expected in the message, besides the sender's pid
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class SimdacRefusal : public SimdacProgram, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SimdacRefusal, IsCountedReportedAndIgnored)
{
    const Refusal& r = GetParam();
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    if (r.plainKill) {
        ASSERT_EQ(kill(sim.pid(), SIGRTMIN), 0);
    } else {
        ASSERT_TRUE(sim.send(r.word));
    }
    State s;
    ASSERT_TRUE(sim.waitState([](const State& st) { return st.rejected == 1; }, 10000, &s)) << sim.stateJson();
    EXPECT_EQ(s.accepted, 0u);
    expectMatchesReplay(s, {0xFF000000u}); // one rejection, nothing else

    const std::string sender = "pid émetteur : " + std::to_string(getpid()) + ")";
    EXPECT_TRUE(sim.waitErr(sender)) << sim.err();
    EXPECT_NE(sim.err().find(r.text), std::string::npos) << sim.err();

    ASSERT_TRUE(sim.send(w(3, 2, 999)));
    ASSERT_TRUE(sim.waitAccepted(1, 10000, &s));
    expectMatchesReplay(s, {0xFF000000u, w(3, 2, 999)});
}

INSTANTIATE_TEST_SUITE_P(Simdac, SimdacRefusal,
    ::testing::Values(Refusal{"PlainKill", true, 0, "non envoyé par sigqueue (si_code 0,"},
        Refusal{"Bit24", false, 0x01301234u, "trame refusée 0x01301234"},
        Refusal{"Bit31", false, 0x80000000u, "trame refusée 0x80000000"},
        Refusal{"AllOnes", false, 0xFFFFFFFFu, "trame refusée 0xFFFFFFFF"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A stop request overtakes the frames queued before it (lower signal
// number); they must all be handled before simdac exits.
class SimdacStop : public SimdacProgram, public ::testing::WithParamInterface<int> {};

TEST_P(SimdacStop, HandlesEveryQueuedFrameFirst)
{
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::vector<uint32_t> words = mixedFrames(300, 7);

    ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
    ASSERT_TRUE(waitStopped(sim.pid()));
    sendAll(sim, words);
    ASSERT_EQ(kill(sim.pid(), GetParam()), 0);
    ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);

    const ProcessResult r = sim.stop();
    ASSERT_FALSE(r.signaled) << testsupport::describe(r);
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);

    State s;
    std::string error;
    ASSERT_TRUE(sim.readState(s, &error)) << error;
    expectMatchesReplay(s, words);
    const std::string summary = "simdac arrêté : acceptées 300, refusées 0, sans effet " + std::to_string(s.noop) + "\n";
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), summary) << r.out;
}

// Every signal that stops simdac stops it cleanly.
INSTANTIATE_TEST_SUITE_P(Simdac, SimdacStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGPWR),
    [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// The other signals that users and the system send routinely are refused
// and counted; the frames queued around them all count, and simdac goes on.
class SimdacRefusedSignal : public SimdacProgram, public ::testing::WithParamInterface<int> {};

TEST_P(SimdacRefusedSignal, IsCountedAndSimdacGoesOn)
{
    const int sig = GetParam() < 0 ? SIGRTMIN - GetParam() : GetParam();
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::vector<uint32_t> words = mixedFrames(100, 11);

    ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
    ASSERT_TRUE(waitStopped(sim.pid()));
    sendAll(sim, words);
    if (kill(sim.pid(), sig) != 0 && errno == EINVAL) {
        // A user-mode emulator keeps the host's last real-time signals for
        // itself: its programs can neither send nor take them.
        ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
        sim.stop();
        GTEST_SKIP() << "signal " << sig << " cannot be sent here (user-mode emulator)";
    }
    ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
    State s;
    ASSERT_TRUE(sim.waitState([&](const State& st) { return st.accepted == words.size() && st.rejected == 1; },
        10000, &s))
        << sim.stateJson() << sim.err();
    EXPECT_TRUE(sim.waitErr("simdac : signal refusé : ")) << sim.err();
    EXPECT_NE(sim.err().find("(pid émetteur : " + std::to_string(getpid()) + ")"), std::string::npos) << sim.err();

    const ProcessResult r = sim.stop();
    ASSERT_FALSE(r.signaled) << testsupport::describe(r);
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
}

// Negative values: SIGRTMIN+n, as the C library counts at run time.
INSTANTIATE_TEST_SUITE_P(Simdac, SimdacRefusedSignal,
    ::testing::Values(SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, -1, -(SIGRTMAX - SIGRTMIN)),
    [](const ::testing::TestParamInfo<int>& info) {
        return info.param < 0 ? "SIGRTMIN_plus_" + std::to_string(-info.param) : std::string(sigabbrev_np(info.param));
    });

// Threads of this process that queue frames as fast as they can, each
// retrying while the queue is full, until told to stop or the target is
// gone.
class ContinuousSenders {
public:
    ContinuousSenders(pid_t pid, int count)
    {
        for (int k = 0; k < count; ++k) {
            threads_.emplace_back([this, pid, k] {
                sigval value{};
                for (uint32_t i = 0; !stop_; ++i) {
                    value.sival_int = static_cast<int>(w(3, static_cast<uint32_t>(k), i & 0xFFFF));
                    if (sigqueue(pid, SIGRTMIN, value) != 0 && errno != EAGAIN) {
                        break;
                    }
                }
            });
        }
    }
    ~ContinuousSenders()
    {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A simulator whose queue the senders above keep full: its pending-signal
// limit is low, so that they never hold more than that of the user's
// budget, which every other simulator of the user draws on too.
SimdacOptions cappedQueue()
{
    SimdacOptions opts;
    opts.pendingLimit = 2000;
    return opts;
}

// A stop request under a stream that never ends: simdac handles what was
// queued before it and stops. The 10 s deadline only guards against a hang
// (it is no speed goal): before, simdac drained for as long as the senders
// sent.
TEST_F(SimdacProgram, StopsUnderContinuousSenders)
{
    SimdacProcess sim(cappedQueue());
    ASSERT_TRUE(sim.started()) << sim.error();
    ContinuousSenders senders(sim.pid(), 3);
    ASSERT_TRUE(sim.waitAccepted(1000, 10000));
    const ProcessResult r = sim.stop(10000);
    EXPECT_FALSE(r.timedOut) << "still running 10 s after SIGTERM under load";
    EXPECT_EQ(r.status, 0) << testsupport::describe(r).substr(0, 2000);
    EXPECT_NE(r.out.find("simdac arrêté : acceptées "), std::string::npos) << r.out.substr(0, 2000);
}

// Under a stream that never lets the queue empty, the state file still
// moves on: it is written at a bounded interval during the batch.
TEST_F(SimdacProgram, StateFileAdvancesUnderContinuousLoad)
{
    SimdacProcess sim(cappedQueue());
    ASSERT_TRUE(sim.started()) << sim.error();
    {
        ContinuousSenders senders(sim.pid(), 3);
        std::vector<uint64_t> seen;
        for (int i = 0; i < 10000 && seen.size() < 3; ++i) {
            State s;
            if (sim.readState(s) && (seen.empty() || s.accepted > seen.back())) {
                seen.push_back(s.accepted);
            }
            usleep(1000);
        }
        ASSERT_GE(seen.size(), 3u) << "the state file stopped at " << (seen.empty() ? 0 : seen.back());
    }
    EXPECT_EQ(sim.stop().status, 0);
}

// Two simdacs started at the same moment: exactly one keeps running, the
// other says which one runs. A hundred times (ten under an emulator), with
// the same environment and with different runtime folders and homes, which
// must not lead them to different locks.
TEST_F(SimdacProgram, TwoStartedTogetherLeaveExactlyOne)
{
    testsupport::TempDir runtime("simdac-runtime"), home("simdac-home");
    ASSERT_TRUE(runtime.ok() && home.ok());
    ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
    const struct {
        const char* name;
        std::vector<std::string> envA, envB;
    } rows[] = {
        {"same environment", {}, {}},
        {"different environments", {"XDG_RUNTIME_DIR=" + runtime.path(), "HOME=" + home.path()},
         {"XDG_RUNTIME_DIR=", "HOME=/nonexistent"}},
    };
    for (const auto& row : rows) {
        for (int round = 0; round < (EMULATED_BUILD ? 10 : 100); ++round) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
            SimdacOptions optionsA, optionsB;
            optionsA.env = row.envA;
            optionsB.env = row.envB;
            std::unique_ptr<SimdacProcess> a, b;
            std::thread other([&] { b = std::make_unique<SimdacProcess>(optionsB); });
            a = std::make_unique<SimdacProcess>(optionsA);
            other.join();
            ASSERT_NE(a->started(), b->started()) << "a: " << a->error() << "\nb: " << b->error();
            const SimdacProcess& winner = a->started() ? *a : *b;
            const SimdacProcess& loser = a->started() ? *b : *a;
            EXPECT_NE(loser.error().find("un autre simdac tourne déjà pour cet utilisateur (pid : "
                          + std::to_string(winner.pid()) + ")"),
                std::string::npos)
                << loser.error();
        }
    }
}

// The single-instance check matches what the driver picks: a process that
// "pidof simdac" lists and that expects the frame signal blocks the start,
// whatever its kernel name; one that pidof does not list does not, even
// with simdac as its kernel name.
TEST_F(SimdacProgram, OtherInstanceIsWhatTheDriverWouldPick)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string copy = dir.file("simdac"); // kernel name simdac
    {
        std::ifstream in("/bin/sleep", std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

    // Kernel name simdac, program name "other": not listed.
    const pid_t unlisted = testsupport::startBackground(copy, "other", {"30"}, true);
    ASSERT_GT(unlisted, 0);
    {
        SimdacProcess sim;
        EXPECT_TRUE(sim.started()) << sim.error();
    }
    testsupport::stopBackground(unlisted);

    // Program name simdac, frame signal only blocked (as in a child between
    // fork and exec): not a running simdac, which always has its handler.
    const pid_t blocking = testsupport::startBackground("/bin/sleep", "simdac", {"30"}, true);
    ASSERT_GT(blocking, 0);
    {
        SimdacProcess sim;
        EXPECT_TRUE(sim.started()) << sim.error();
    }
    testsupport::stopBackground(blocking);

    // Kernel name bash, program name simdac, a handler for the frame
    // signal as a running simdac has: listed, and the driver would send to
    // it. Under a user-mode emulator that catches every signal (this process
    // then shows SIGRTMIN caught too), /proc cannot tell simulators and the
    // lock alone decides.
    if (simlink::catchesSignal(getpid(), getuid(), SIGRTMIN)) {
        GTEST_SKIP() << "every signal shows caught here (user-mode emulator): /proc cannot tell a simulator";
    }
    const std::string fifo = dir.file("idle");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // read on a FIFO opened read-write waits without a child process.
    const pid_t listed =
        testsupport::startBackground("/bin/bash", "simdac", {"-c", "trap : RTMIN; read -t 30 <> '" + fifo + "'"});
    ASSERT_GT(listed, 0);
    for (int i = 0; i < 500 && !simlink::catchesSignal(listed, getuid(), SIGRTMIN); ++i) {
        usleep(10000);
    }
    ASSERT_TRUE(simlink::catchesSignal(listed, getuid(), SIGRTMIN));
    const ProcessResult r = testsupport::run({kSimdac, "--quiet"});
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_NE(r.err.find("un autre simdac tourne déjà pour cet utilisateur (pid : " + std::to_string(listed) + ")"),
        std::string::npos)
        << r.err;

    // Started with the frame signal blocked by its parent: the check still
    // runs (a blocked signal does not look like an emulator).
    const pid_t blockedStart = testsupport::startBackground(kSimdac, "simdac", {"--quiet"}, true);
    ASSERT_GT(blockedStart, 0);
    int status = -1;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = waitpid(blockedStart, &status, WNOHANG)) == 0; ++i) {
        usleep(10000);
    }
    if (ended == 0) {
        testsupport::stopBackground(blockedStart);
    }
    testsupport::stopBackground(listed);
    ASSERT_EQ(ended, blockedStart) << "started beside a simulator the driver would pick";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST_F(SimdacProgram, HelpAndBadArguments)
{
    const std::string usage = "Usage : simdac [-q|--quiet] [-S|--state FICHIER] [-l|--local] [-b|--background]\n"
                              "               [-h|--help] [--version]\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;   // what standard output begins with
        std::string names; // the word the message on standard error names ("" = no message)
    } table[] = {
        {{"--help"}, 0, usage, ""}, {{"-h"}, 0, usage, ""}, {{"--he"}, 0, usage, ""},
        {{"--bogus"}, 1, usage, "--bogus"}, {{"-x"}, 1, usage, "-x"},
        {{"--state"}, 1, usage, "--state"}, {{"-S"}, 1, usage, "-S"}, {{"-q", "extra"}, 1, usage, "extra"},
        {{"-qx"}, 1, usage, "-x"}, {{"--quiet", "-xq"}, 1, usage, "-x"}, {{"--quiet=3"}, 1, usage, "--quiet"},
        {{"--bogus=1"}, 1, usage, "--bogus"}, {{"--version=2"}, 1, usage, "--version"},
        {{"--background", "extra"}, 1, usage, "extra"},
    };
    for (const auto& row : table) {
        std::vector<std::string> argv = {kSimdac};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const ProcessResult r = testsupport::run(argv);
        SCOPED_TRACE(row.args.back());
        EXPECT_EQ(r.status, row.status) << testsupport::describe(r);
        EXPECT_EQ(r.out.rfind(row.out, 0), 0u) << r.out;
        if (row.names.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            const bool named = r.err.find(" " + row.names + "\n") != std::string::npos
                || r.err.find(" " + row.names + " ") != std::string::npos;
            EXPECT_TRUE(named) << r.err;
            EXPECT_EQ(r.err.find(row.names + "="), std::string::npos) << r.err;
        }
    }
}

TEST_F(SimdacProgram, SecondInstanceRefusesToStart)
{
    SimdacProcess first;
    ASSERT_TRUE(first.started()) << first.error();
    const std::string before = first.stateJson();

    // Same state file on purpose: the refused one must not touch it.
    const ProcessResult r = testsupport::run({kSimdac, "--quiet", "--state", first.statePath()});
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("un autre simdac tourne déjà pour cet utilisateur (pid : " + std::to_string(first.pid()) + ")"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(first.stateJson(), before);

    ASSERT_TRUE(first.send(w(3, 0, 1)));
    EXPECT_TRUE(first.waitAccepted(1));
}

// The PID namespace id in the lock's name, as simdac reads it.
std::string pidNamespaceId()
{
    char link[64] = "";
    const ssize_t n = readlink("/proc/self/ns/pid", link, sizeof link - 1);
    std::string digits;
    for (ssize_t i = 0; i < n; ++i) {
        if (link[i] >= '0' && link[i] <= '9') {
            digits += link[i];
        }
    }
    return digits;
}

// The lock's folder for user `uid`, by the rule simdac follows whatever
// the environment: the runtime folder when it is the user's own and
// closed, else .cache in the home of the user database.
std::string lockFolderOf(uid_t uid)
{
    const std::string runtime = "/run/user/" + std::to_string(uid);
    struct stat st;
    if (lstat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700) {
        return runtime;
    }
    const passwd* user = getpwuid(uid);
    return user != nullptr ? std::string(user->pw_dir) + "/.cache" : "";
}

// Another user plants the lock's name in /tmp first, in each form: simdac
// keeps its lock in the user's runtime folder, or without one in the
// user's home, whatever its environment says, starts all the same, and
// still lets only one run.
TEST_F(SimdacProgram, LockPlantedByAnotherUserInTmpDoesNotStopIt)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to plant files of another user";
    }
    const std::string name = "simdac-0-" + pidNamespaceId() + ".lock";
    const std::string planted = "/tmp/" + name;
    const uid_t other = 65534;
    const struct {
        const char* form;
        std::function<bool()> plant;
    } forms[] = {
        {"file", [&] {
             const int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
             return fd >= 0 && close(fd) == 0 && chown(planted.c_str(), other, other) == 0;
         }},
        {"folder", [&] { return mkdir(planted.c_str(), 0755) == 0 && chown(planted.c_str(), other, other) == 0; }},
        {"fifo", [&] { return mkfifo(planted.c_str(), 0666) == 0 && chown(planted.c_str(), other, other) == 0; }},
        {"link", [&] { return symlink("/dev/null", planted.c_str()) == 0 && lchown(planted.c_str(), other, other) == 0; }},
    };
    testsupport::TempDir runtime("simdac-runtime"), home("simdac-home");
    ASSERT_TRUE(runtime.ok() && home.ok());
    ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
    const std::string lock = lockFolderOf(0) + "/" + name;
    const struct {
        const char* environment;
        std::vector<std::string> env;
    } environments[] = {
        {"as it is", {}},
        {"another runtime folder", {"XDG_RUNTIME_DIR=" + runtime.path()}},
        {"another home", {"XDG_RUNTIME_DIR=", "HOME=" + home.path()}},
    };
    // The name is this namespace's alone while it lives: whatever has it
    // was left by an earlier one.
    const auto removePlanted = [&planted] { return remove(planted.c_str()) == 0 || errno == ENOENT; };
    const std::unique_ptr<const void, std::function<void(const void*)>> cleanUp(
        &planted, [&](const void*) { removePlanted(); });
    for (const auto& form : forms) {
        ASSERT_TRUE(removePlanted() && form.plant()) << form.form << ": " << std::strerror(errno);
        for (const auto& environment : environments) {
            SCOPED_TRACE(std::string(form.form) + " planted, environment " + environment.environment);
            SimdacOptions options;
            options.env = environment.env;
            SimdacProcess sim(options);
            ASSERT_TRUE(sim.started()) << sim.error();
            struct stat st;
            EXPECT_EQ(lstat(lock.c_str(), &st), 0) << lock;
            // One simulator still: a second one, in any environment, is refused.
            for (const auto& second : environments) {
                testsupport::RunOptions run;
                run.env = second.env;
                const ProcessResult r = testsupport::run({kSimdac, "--quiet", "--state", sim.statePath()}, run);
                EXPECT_EQ(r.status, 1) << testsupport::describe(r);
                EXPECT_NE(r.err.find("un autre simdac tourne déjà pour cet utilisateur (pid : "
                                     + std::to_string(sim.pid()) + ")"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
    EXPECT_EQ(access(runtime.file(name).c_str(), F_OK), -1);
    EXPECT_EQ(access(home.file(".cache").c_str(), F_OK), -1);
}

// The first child of process `pid` (0 when it has none yet).
pid_t firstChild(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long long child = 0;
    return in >> child ? static_cast<pid_t>(child) : 0;
}

// A simulator in a PID namespace nested in the test's, so that this test is
// a sender its namespace cannot see, as a host's `voltset -s` is for the
// simulator of a test: --local drops such a sender's frames and counts
// them, without it they are applied.
TEST_F(SimdacProgram, LocalDropsFramesFromOutsideItsNamespace)
{
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local ? "--local" : "without --local");
        testsupport::TempDir dir("simdac-nested");
        ASSERT_TRUE(dir.ok());
        const std::string state = dir.file("state.json");
        // An ordinary user needs a user namespace of its own to make one.
        std::vector<std::string> args = {"unshare"};
        if (geteuid() != 0) {
            args.insert(args.end(), {"--user", "--map-current-user"});
        }
        args.insert(args.end(), {"--pid", "--fork", "--mount-proc", "--kill-child", "--", kSimdac, "--quiet",
                                    "--state", state});
        if (local) {
            args.push_back("--local");
        }
        const std::string log = dir.file("out");
        const pid_t launcher = fork();
        ASSERT_GE(launcher, 0) << std::strerror(errno);
        if (launcher == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
                _exit(126);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // Should an assertion end the test early: the launcher's death takes
        // the simulator with it (--kill-child).
        bool reaped = false;
        struct Reaper {
            pid_t pid;
            bool& reaped;
            ~Reaper()
            {
                if (!reaped) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                }
            }
        } reaper{launcher, reaped};
        // Ready once the state file exists; the simulator is the launcher's child.
        pid_t sim = 0;
        State s;
        for (int i = 0; i < 10000 && !(sim > 0 && access(state.c_str(), F_OK) == 0); ++i) {
            if (waitpid(launcher, nullptr, WNOHANG) == launcher) {
                reaped = true;
                GTEST_SKIP() << "no nested PID namespace here: " << testsupport::readFile(log);
            }
            sim = firstChild(launcher);
            usleep(1000);
        }
        ASSERT_GT(sim, 0);
        bool done = false;
        ASSERT_TRUE(testsupport::queueFrame(sim, w(3, 0, 0x1234)));
        for (int i = 0; i < 10000 && !done; ++i) {
            done = testsupport::parseState(testsupport::readFile(state), s) && s.accepted + s.outside == 1;
            usleep(1000);
        }
        kill(sim, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
        reaped = true;
        const std::string out = testsupport::readFile(log);
        ASSERT_TRUE(done) << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << out;
        EXPECT_EQ(s.accepted, local ? 0u : 1u);
        EXPECT_EQ(s.outside, local ? 1u : 0u);
        EXPECT_EQ(s.rejected, 0u);
        EXPECT_EQ(s.channels[0].dac, local ? 0u : 0x1234u);
    }
}

TEST_F(SimdacProgram, UnwritableStateFileAtStartFails)
{
    const ProcessResult r = testsupport::run({kSimdac, "--quiet", "--state", "/nonexistent-dir/state.json"});
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_NE(r.err.find("fichier d'état non écrit"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("prêt"), std::string::npos) << r.out;
}

// A state path that exists must be a regular file, or a link to one: a
// device, a pipe or a link to a device is refused at start and left as it
// is. A link to a regular file works: its target is replaced, the link stays.
TEST_F(SimdacProgram, StatePathMustBeARegularFile)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("to-null").c_str()), 0);
    std::vector<std::string> refused = {dir.file("fifo"), dir.file("to-null")};
    // A device node of our own, where we may make one (root outside a user
    // namespace): the null device's numbers.
    if (mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        refused.push_back(dir.file("null"));
    }
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        struct stat before, after;
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const ProcessResult r = testsupport::run({kSimdac, "--quiet", "--state", path});
        EXPECT_EQ(r.status, 1) << testsupport::describe(r);
        EXPECT_NE(r.err.find("simdac : fichier d'état refusé : "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("n'est pas un fichier ordinaire"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }

    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0700), 0);
    { std::ofstream(dir.file("real/state.json")) << "old\n"; }
    ASSERT_EQ(symlink("real/state.json", dir.file("link").c_str()), 0);
    SimdacOptions opts;
    opts.quiet = false; // the state path is ours: the frame line shows arrival
    opts.args = {"--state", dir.file("link")};
    {
        SimdacProcess sim(opts);
        ASSERT_TRUE(sim.started()) << sim.error();
        ASSERT_TRUE(sim.send(w(3, 1, 77)));
        ASSERT_TRUE(sim.waitOut(testsupport::frameLine(1, w(3, 1, 77))));
        EXPECT_EQ(sim.stop().status, 0);
    }
    struct stat st;
    ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream in(dir.file("real/state.json"));
    State s;
    ASSERT_TRUE(testsupport::parseState(std::string(std::istreambuf_iterator<char>(in), {}), s));
    EXPECT_EQ(s.channels[1].dac, 77);
}

// A state file name as long as the file system allows (255 bytes) works:
// the temporary name never exceeds it.
TEST_F(SimdacProgram, LongestStateFileNameWorks)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file(std::string(250, 's') + ".json");
    SimdacOptions opts;
    opts.quiet = false;
    opts.args = {"--state", path};
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();
    ASSERT_TRUE(sim.send(w(3, 0, 5)));
    ASSERT_TRUE(sim.waitOut(testsupport::frameLine(1, w(3, 0, 5))));
    EXPECT_EQ(sim.stop().status, 0);
    std::ifstream in(path);
    State s;
    ASSERT_TRUE(testsupport::parseState(std::string(std::istreambuf_iterator<char>(in), {}), s));
    EXPECT_EQ(s.accepted, 1u);
}

// On a full file system the failure is reported once, however many batches
// fail, and once more when writing works again.
TEST_F(SimdacProgram, FullFileSystemReportedOnce)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fs = dir.file("fs");
    ASSERT_EQ(mkdir(fs.c_str(), 0700), 0);
    // The launcher's namespace has a private mount table.
    if (mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    const std::unique_ptr<const std::string, void (*)(const std::string*)> unmount(
        &fs, [](const std::string* path) { umount2(path->c_str(), MNT_DETACH); });
    SimdacOptions opts;
    opts.quiet = false; // the frame lines show each batch
    opts.args = {"--state", fs + "/state.json"};
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();
    // Filled to the last block: a new file of one byte no longer fits.
    const int filler = open((fs + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(filler, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    size_t filled = 0;
    for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) {
        filled += static_cast<size_t>(n);
    }
    const int fillErrno = errno;
    close(filler);
    ASSERT_EQ(fillErrno, ENOSPC) << "after " << filled << " bytes: " << std::strerror(fillErrno);
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(sim.send(w(3, 0, n)));
        ASSERT_TRUE(sim.waitOut(testsupport::frameLine(n, w(3, 0, n)))) << sim.out() << sim.err();
    }
    // The state is written after the frame lines of its batch: room is made
    // only once a write has failed, however late a loaded machine runs it.
    ASSERT_TRUE(sim.waitErr("fichier d'état non écrit")) << sim.err();
    ASSERT_EQ(unlink((fs + "/filler").c_str()), 0);
    ASSERT_TRUE(sim.send(w(3, 0, 4)));
    ASSERT_TRUE(sim.waitErr("fichier d'état de nouveau à jour")) << sim.err();
    const ProcessResult r = sim.stop();
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    size_t failures = 0;
    for (size_t at = r.err.find("fichier d'état non écrit"); at != std::string::npos;
         at = r.err.find("fichier d'état non écrit", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, 1u) << r.err;
    EXPECT_NE(r.err.find("fichier d'état de nouveau à jour"), std::string::npos) << r.err;
}

TEST_F(SimdacProgram, ShowsEachFrameAndTheChannelTable)
{
    SimdacOptions opts;
    opts.quiet = false;
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();

    const struct {
        uint32_t word;
        const char* line;
    } table[] = {
        {w(0, 2, 0x1234), "#1 0x00021234 WRITE_TO_INPUT_REGISTER_N voie C valeur 4660 (0x1234)\n"},
        {w(1, 0, 0x00FF), "#2 0x001000FF UPDATE_DAC_REGISTER_N voie A valeur 255 (0x00FF, ignorée)\n"},
        {w(2, 15, 0x8000),
            "#3 0x002F8000 WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N toutes les voies valeur 32768 (0x8000)\n"},
        {w(3, 7, 0xFFFF), "#4 0x0037FFFF WRITE_TO_AND_UPDATE_N voie H valeur 65535 (0xFFFF)\n"},
        {w(4, 1, 0), "#5 0x00410000 POWER_DOWN_N voie B valeur 0 (0x0000, ignorée)\n"},
        {w(0, 9, 1), "#6 0x00090001 WRITE_TO_INPUT_REGISTER_N adresse 9 (aucune voie) valeur 1 (0x0001) : sans effet\n"},
        {w(6, 0, 2), "#7 0x00600002 commande 6 inutilisée voie A valeur 2 (0x0002) : sans effet\n"},
    };
    for (const auto& row : table) {
        ASSERT_TRUE(sim.send(row.word));
    }
    ASSERT_TRUE(sim.waitAccepted(7));
    const ProcessResult r = sim.stop();
    size_t at = 0;
    for (const auto& row : table) {
        const size_t found = r.out.find(row.line, at);
        ASSERT_NE(found, std::string::npos) << row.line << "\nin:\n" << r.out;
        at = found;
    }
    // The table after frame 5: B powered down and marked, H at full scale, A at half.
    const std::string afterFive = r.out.substr(r.out.find("#5 "), r.out.find("#6 ") - r.out.find("#5 "));
    EXPECT_NE(afterFive.find("    A     32768   32768  2.500038 V  oui    |██████████          |\n"), std::string::npos)
        << afterFive;
    EXPECT_NE(afterFive.find(">   B     32768   32768        Hi-Z  non    |haute impédance     |\n"), std::string::npos)
        << afterFive;
    EXPECT_NE(afterFive.find("    H     65535   65535  5.000000 V  oui    |████████████████████|\n"), std::string::npos)
        << afterFive;
}

// 10,000 frames queued in one burst: none lost, all in the order sent.
// Only this test's frames arrive: the simulator drops those of senders
// outside the test's namespace (SimdacOptions::local).
TEST_F(SimdacProgram, BurstArrivesWholeAndInOrder)
{
    SimdacOptions opts;
    opts.quiet = false; // the frame lines give the order of arrival
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::vector<uint32_t> words = mixedFrames(10000, 20240601);
    sendAll(sim, words);

    // While the burst is handled, every read of the state file finds one
    // whole snapshot: it is replaced, never written in place.
    State s;
    int reads = 0;
    for (; reads < 100000; ++reads) {
        std::string error;
        ASSERT_TRUE(sim.readState(s, &error)) << "read " << reads << ": " << error;
        if (s.accepted == words.size()) {
            break;
        }
    }
    ASSERT_EQ(s.accepted, words.size());
    expectMatchesReplay(s, words);

    const ProcessResult r = sim.stop(60000);
    ASSERT_EQ(r.status, 0) << testsupport::describe(r).substr(0, 2000);
    // No temporary file is left beside the state file.
    const std::string path = sim.statePath();
    const std::string dir = path.substr(0, path.rfind('/'));
    const std::vector<std::string> names = testsupport::namesIn(dir);
    EXPECT_EQ(names, std::vector<std::string>{path.substr(path.rfind('/') + 1)});
    std::istringstream lines(r.out);
    std::vector<uint32_t> seen;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#", 0) == 0) {
            const size_t sp = line.find(' ');
            ASSERT_EQ(line.substr(1, sp - 1), std::to_string(seen.size() + 1)) << line;
            seen.push_back(static_cast<uint32_t>(std::stoul(line.substr(sp + 1, 10), nullptr, 16)));
        }
    }
    EXPECT_TRUE(seen == words) << "received " << seen.size() << " frame lines";
}

// As root, SimdacOptions::unprivileged runs it as nobody; frames from root
// still reach it.
TEST_F(SimdacProgram, RunsAsNobodyWhenAsked)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only meaningful as root";
    }
    SimdacOptions opts;
    opts.unprivileged = true;
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();
    std::ifstream in("/proc/" + std::to_string(sim.pid()) + "/status");
    std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(status.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << status;
    const size_t groups = status.find("\nGroups:");
    ASSERT_NE(groups, std::string::npos) << status;
    EXPECT_EQ(status.substr(groups + 8, status.find('\n', groups + 1) - groups - 8).find_first_not_of(" \t"),
        std::string::npos)
        << status;
    ASSERT_TRUE(sim.send(w(3, 4, 0xFFFF)));
    State s;
    ASSERT_TRUE(sim.waitAccepted(1, 10000, &s));
    EXPECT_EQ(s.channels[4].dac, 0xFFFF);
}

} // namespace
