// The simdac program, started for real inside the test's own PID namespace
// (see tests/fixtures/isolated-run) and driven with queued signals.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include "DacModel.h"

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
    simdac::DacModel model;
    simdac::Tally tally;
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

INSTANTIATE_TEST_SUITE_P(Simdac, SimdacStop, ::testing::Values(SIGTERM, SIGINT),
    [](const ::testing::TestParamInfo<int>& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST_F(SimdacProgram, HelpAndBadArgumentsPrintUsageAndFail)
{
    const struct {
        std::vector<std::string> args;
        std::string names; // the word the message on standard error names ("" = no message)
    } table[] = {
        {{"--help"}, ""}, {{"-h"}, ""}, {{"--bogus"}, "--bogus"}, {{"-x"}, "-x"},
        {{"--state"}, "--state"}, {{"-S"}, "-S"}, {{"-q", "extra"}, "extra"}, {{"-qx"}, "-x"},
        {{"--quiet", "-xq"}, "-x"}, {{"--quiet=3"}, "--quiet"}, {{"--bogus=1"}, "--bogus"},
    };
    for (const auto& row : table) {
        std::vector<std::string> argv = {kSimdac};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const ProcessResult r = testsupport::run(argv);
        SCOPED_TRACE(row.args.back());
        EXPECT_EQ(r.status, 1) << testsupport::describe(r);
        EXPECT_EQ(r.out.rfind("Usage : simdac [-q|--quiet] [-S|--state FICHIER] [-l|--local] [-h|--help]\n", 0), 0u) << r.out;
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

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
                GTEST_SKIP() << "no nested PID namespace here: " << slurp(log);
            }
            sim = firstChild(launcher);
            usleep(1000);
        }
        ASSERT_GT(sim, 0);
        bool done = false;
        ASSERT_TRUE(testsupport::queueFrame(sim, w(3, 0, 0x1234)));
        for (int i = 0; i < 10000 && !done; ++i) {
            done = testsupport::parseState(slurp(state), s) && s.accepted + s.outside == 1;
            usleep(1000);
        }
        kill(sim, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
        reaped = true;
        const std::string out = slurp(log);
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
        {w(0, 2, 0x1234), "#1 0x00021234 WRITE_TO_INPUT_REGISTER_N canal C valeur 4660 (0x1234)\n"},
        {w(1, 0, 0x00FF), "#2 0x001000FF UPDATE_DAC_REGISTER_N canal A valeur 255 (0x00FF, ignorée)\n"},
        {w(2, 15, 0x8000),
            "#3 0x002F8000 WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N tous les canaux valeur 32768 (0x8000)\n"},
        {w(3, 7, 0xFFFF), "#4 0x0037FFFF WRITE_TO_AND_UPDATE_N canal H valeur 65535 (0xFFFF)\n"},
        {w(4, 1, 0), "#5 0x00410000 POWER_DOWN_N canal B valeur 0 (0x0000, ignorée)\n"},
        {w(0, 9, 1), "#6 0x00090001 WRITE_TO_INPUT_REGISTER_N adresse 9 (aucun canal) valeur 1 (0x0001) : sans effet\n"},
        {w(6, 0, 2), "#7 0x00600002 commande 6 inutilisée canal A valeur 2 (0x0002) : sans effet\n"},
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
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.push_back(e->d_name);
            }
        }
        closedir(d);
    }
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
