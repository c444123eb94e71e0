// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator link under load and faults, with robust_sender (one SimDac
// each) sending streams of frames into one simdac:
// - several senders at once, refused signals mixed in: simdac accepts
//   exactly the sends that returned 0, each stream whole and in order, and
//   ends in the state a replay of what it received gives;
// - the queue of pending signals full: every send that could not be queued
//   returns -1 with its diagnostic, and simdac accepts exactly the others;
// - the simulator killed in the middle of a stream: once reaped, every
//   later send returns -1 with one line of diagnostic, and a new simdac is
//   found by the next voltset -s.
#include "LoadFrames.h"

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dacmodel/DacModel.h>

namespace {

using testsupport::ProcessResult;
using testsupport::SimdacOptions;
using testsupport::SimdacProcess;
using testsupport::State;

const std::string kSender = SENDER_BIN;
const std::string kVoltset = VOLTSET_BIN;
const std::string kQueueFull = "sigqueue: Resource temporarily unavailable\n";
const std::string kNoProcess = "sigqueue: No such process\n";

using testsupport::readFile;

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// One sender's run: its process result and the result of each send.
struct Stream {
    unsigned channel = 0;
    ProcessResult run;
    std::vector<int> results; // by frame index

    std::vector<uint32_t> delivered() const
    {
        std::vector<uint32_t> words;
        for (size_t i = 0; i < results.size(); ++i) {
            if (results[i] == 0) {
                words.push_back(loadframes::word(channel, static_cast<unsigned>(i)));
            }
        }
        return words;
    }
    size_t failed() const { return results.size() - delivered().size(); }
};

Stream runSender(const std::string& results, unsigned channel, unsigned count, std::vector<std::string> more = {},
    const testsupport::RunOptions& runAs = {}, const std::string& sender = kSender)
{
    Stream s;
    s.channel = channel;
    std::vector<std::string> argv = {sender, results, std::to_string(channel), std::to_string(count)};
    argv.insert(argv.end(), more.begin(), more.end());
    testsupport::RunOptions opts = runAs;
    opts.timeoutMs = 120000;
    s.run = testsupport::run(argv, opts);
    std::istringstream lines(readFile(results));
    unsigned index;
    int result;
    while (lines >> index >> result) {
        if (index != s.results.size()) {
            break;
        }
        s.results.push_back(result);
    }
    return s;
}

// Each send printed its line; each failed one added exactly one line of
// diagnostic, `diagnostic` or one of `alsoAllowed`.
void expectOneLinePerFailure(const Stream& s, const std::string& diagnostic, const std::string& alsoAllowed = "")
{
    EXPECT_EQ(countOf(s.run.out, "Envoi de la trame ["), s.results.size());
    const size_t lines = countOf(s.run.err, "\n");
    EXPECT_EQ(lines, s.failed()) << s.run.err.substr(0, 2000);
    EXPECT_EQ(countOf(s.run.err, diagnostic) + (alsoAllowed.empty() ? 0 : countOf(s.run.err, alsoAllowed)), lines)
        << s.run.err.substr(0, 2000);
}

// The words simdac received, from its "#<n> 0x<WORD> ..." lines.
std::vector<uint32_t> received(const std::string& out)
{
    std::vector<uint32_t> words;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#", 0) != 0) {
            continue;
        }
        const size_t sp = line.find(' ');
        EXPECT_EQ(line.substr(1, sp - 1), std::to_string(words.size() + 1)) << line;
        words.push_back(static_cast<uint32_t>(std::stoul(line.substr(sp + 1, 10), nullptr, 16)));
    }
    return words;
}

std::vector<uint32_t> onChannel(const std::vector<uint32_t>& words, unsigned channel)
{
    std::vector<uint32_t> mine;
    for (uint32_t w : words) {
        if ((w >> 16 & 0xF) == channel) {
            mine.push_back(w);
        }
    }
    return mine;
}

// The state file against a replay of `words` through the model, with
// `refused` signals counted as rejected besides.
void expectReplay(const State& s, const std::vector<uint32_t>& words, uint64_t refused)
{
    dacmodel::DacModel model;
    dacmodel::Tally tally;
    for (uint32_t w : words) {
        tally.record(model.apply(w).outcome);
    }
    EXPECT_EQ(s.accepted, tally.accepted);
    EXPECT_EQ(s.rejected, tally.rejected + refused);
    EXPECT_EQ(s.noop, tally.noop);
    for (unsigned c = 0; c < 8; ++c) {
        EXPECT_EQ(s.channels[c].input, model.channel(c).input) << "channel " << c;
        EXPECT_EQ(s.channels[c].dac, model.channel(c).dac) << "channel " << c;
        EXPECT_EQ(s.channels[c].powered, model.channel(c).powered) << "channel " << c;
    }
}

bool waitStopped(pid_t pid)
{
    for (int i = 0; i < 5000; ++i) {
        const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') {
            return true;
        }
        usleep(1000);
    }
    return false;
}

// A signal without a frame word, from kill() or, with `thread`, tgkill();
// a real-time signal needs room in the queue too.
bool killRetrying(pid_t pid, int sig, bool thread)
{
    for (int tries = 0; tries < 10000; ++tries) {
        if ((thread ? syscall(SYS_tgkill, pid, pid, sig) : kill(pid, sig)) == 0) {
            return true;
        }
        if (errno != EAGAIN) {
            return false;
        }
        usleep(500);
    }
    return false;
}

class Load : public ::testing::Test {
protected:
    void SetUp() override
    {
        DACTEST_REQUIRE_ISOLATION();
        ASSERT_TRUE(dir_.ok());
    }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    testsupport::TempDir dir_{"robustness"};
};

TEST_F(Load, SeveralSendersAtOnceLoseNothing)
{
    SimdacOptions opts;
    opts.quiet = false; // the frame lines give the order of arrival
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();

    const unsigned channels[] = {1, 3, 6, 15};
    const unsigned kFrames = 3000;
    std::vector<Stream> streams(4);
    std::vector<std::thread> senders;
    for (size_t k = 0; k < streams.size(); ++k) {
        senders.emplace_back([&, k] {
            streams[k] = runSender(file("results" + std::to_string(k)), channels[k], kFrames);
        });
    }
    // Refused signals in the middle of the streams: kill and tgkill
    // without a word, and words with high bits set.
    const unsigned kRefused = 20;
    for (unsigned r = 0; r < kRefused; ++r) {
        EXPECT_TRUE(killRetrying(sim.pid(), SIGRTMIN, r % 2 == 1));
        EXPECT_TRUE(sim.send(0x01000000u << (r % 8) | r, 20000));
        usleep(2000);
    }
    for (std::thread& t : senders) {
        t.join();
    }

    size_t ok = 0;
    for (const Stream& s : streams) {
        SCOPED_TRACE("channel " + std::to_string(s.channel));
        ASSERT_EQ(s.run.status, 0) << testsupport::describe(s.run).substr(0, 2000);
        ASSERT_EQ(s.results.size(), kFrames);
        // A full queue is the one reason a send may fail here.
        expectOneLinePerFailure(s, kQueueFull);
        ok += s.delivered().size();
    }
    std::printf("%zu senders, %u frames each: %zu queued, %zu refused with a full queue\n", streams.size(), kFrames,
        ok, streams.size() * kFrames - ok);
    State state;
    ASSERT_TRUE(sim.waitState(
        [&](const State& st) { return st.accepted == ok && st.rejected == 2 * kRefused; }, 60000, &state))
        << "accepted " << state.accepted << " of " << ok << ", rejected " << state.rejected;
    const ProcessResult stopped = sim.stop(60000);
    ASSERT_EQ(stopped.status, 0) << testsupport::describe(stopped).substr(0, 2000);
    EXPECT_EQ(countOf(stopped.err, "simdac : signal refusé"), kRefused) << stopped.err;
    EXPECT_EQ(countOf(stopped.err, "simdac : trame refusée"), kRefused) << stopped.err;

    // Every stream whole, in its own order; nothing else arrived.
    const std::vector<uint32_t> words = received(stopped.out);
    EXPECT_EQ(words.size(), ok);
    for (const Stream& s : streams) {
        EXPECT_TRUE(onChannel(words, s.channel) == s.delivered()) << "channel " << s.channel;
    }
    ASSERT_TRUE(sim.readState(state));
    expectReplay(state, words, 2 * kRefused);
}

TEST_F(Load, FullQueueFailsEachSendThatCannotBeQueued)
{
    // The receiver's limit of pending signals counts. simdac starts under a
    // low one (prlimit, then exec: lowering one's own limit needs no
    // privilege), and runs as nobody when the test is root, so that the
    // signals queued to root's other processes do not count against it.
    const unsigned kLimit = 40;
    SimdacOptions opts;
    opts.quiet = false;
    opts.unprivileged = true;
    opts.pendingLimit = kLimit;
    SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::string limits = readFile("/proc/" + std::to_string(sim.pid()) + "/limits");
    ASSERT_NE(limits.find("Max pending signals       " + std::to_string(kLimit)), std::string::npos) << limits;

    // The driver sends only to a simulator of its own user: the sender runs
    // as the same user, from a copy it can reach, its results in a folder
    // it may write.
    std::string error;
    const std::string senderBin = testsupport::copyToPrivateDir({kSender, DACDRIVE_SONAME_FILE}, &error);
    ASSERT_FALSE(senderBin.empty()) << error;
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeSender(
        &senderBin, [](const std::string* path) { testsupport::removeTree(*path); });
    testsupport::RunOptions runAs;
    runAs.unprivileged = opts.unprivileged;
    runAs.env = {"LD_LIBRARY_PATH=" + senderBin};
    const std::string results = senderBin + "/results";
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(senderBin.c_str(), 0777), 0);
    }

    // Stopped, it takes nothing from its queue.
    ASSERT_EQ(kill(sim.pid(), SIGSTOP), 0);
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> resume(
        new pid_t(sim.pid()), [](const pid_t* pid) { kill(*pid, SIGCONT); delete pid; });
    ASSERT_TRUE(waitStopped(sim.pid()));

    const Stream s = runSender(results, 7, 200, {}, runAs, senderBin + "/robust_sender");
    ASSERT_EQ(kill(sim.pid(), SIGCONT), 0);
    ASSERT_EQ(s.run.status, 0) << testsupport::describe(s.run).substr(0, 2000);
    ASSERT_EQ(s.results.size(), 200u);
    expectOneLinePerFailure(s, kQueueFull);
    const std::vector<uint32_t> delivered = s.delivered();
    std::printf("queue of %u: %zu of 200 sends queued\n", kLimit, delivered.size());
    EXPECT_LE(delivered.size(), kLimit);
    EXPECT_GE(s.failed(), 200 - kLimit);
    EXPECT_FALSE(delivered.empty());

    State state;
    ASSERT_TRUE(sim.waitAccepted(delivered.size(), 20000, &state)) << state.accepted;
    const ProcessResult stopped = sim.stop();
    ASSERT_EQ(stopped.status, 0) << testsupport::describe(stopped).substr(0, 2000);
    EXPECT_EQ(stopped.err, "");
    const std::vector<uint32_t> words = received(stopped.out);
    EXPECT_TRUE(words == delivered) << "received " << words.size() << ", sent " << delivered.size();
    ASSERT_TRUE(sim.readState(state));
    expectReplay(state, words, 0);
}

TEST_F(Load, SimulatorKilledInTheMiddleOfAStream)
{
    auto sim = std::make_unique<SimdacProcess>();
    ASSERT_TRUE(sim->started()) << sim->error();
    const pid_t pid = sim->pid();

    const unsigned kBefore = 200, kAfter = 50;
    const std::string results = file("results");
    Stream s;
    std::thread sender([&] {
        s = runSender(results, 4, kBefore, {std::to_string(pid), std::to_string(kAfter)});
    });
    // Killed once the first part is out, then reaped: only then does the
    // kernel refuse signals to its pid.
    bool waiting = false;
    for (int i = 0; i < 20000 && !waiting; ++i) {
        waiting = access((results + ".waiting").c_str(), F_OK) == 0;
        usleep(1000);
    }
    ASSERT_TRUE(waiting) << "the sender never finished its first part";
    // Everything the first part queued arrived before the kill.
    size_t firstOk = 0;
    {
        std::istringstream lines(readFile(results));
        unsigned index;
        int result;
        while (lines >> index >> result) {
            firstOk += result == 0;
        }
    }
    State before;
    EXPECT_TRUE(sim->waitAccepted(firstOk, 20000, &before)) << before.accepted << " of " << firstOk;
    EXPECT_EQ(before.accepted, firstOk);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    const ProcessResult killed = sim->stop();
    EXPECT_TRUE(killed.signaled && killed.termSignal == SIGKILL) << testsupport::describe(killed);
    sim.reset();
    sender.join();

    ASSERT_EQ(s.run.status, 0) << testsupport::describe(s.run).substr(0, 2000);
    ASSERT_EQ(s.results.size(), kBefore + kAfter);
    for (unsigned i = kBefore; i < kBefore + kAfter; ++i) {
        EXPECT_EQ(s.results[i], -1) << "send " << i << " after the simulator was reaped";
    }
    EXPECT_EQ(countOf(s.run.err, kNoProcess), kAfter) << s.run.err.substr(0, 2000);
    expectOneLinePerFailure(s, kNoProcess, kQueueFull);

    // voltset finds no simulator, then the new one.
    testsupport::RunOptions opts;
    const ProcessResult none = testsupport::run({kVoltset, "-s", "-c", "3", "-n", "4", "-d", "0x1234"}, opts);
    EXPECT_EQ(none.status, 1) << testsupport::describe(none);
    EXPECT_EQ(none.out, "!! Le simulateur de DAC n'est pas en cours d'exécution !!\n");

    SimdacOptions quiet;
    quiet.quiet = false;
    SimdacProcess next(quiet);
    ASSERT_TRUE(next.started()) << next.error();
    const ProcessResult found = testsupport::run({kVoltset, "-s", "-c", "3", "-n", "4", "-d", "0x1234"}, opts);
    EXPECT_EQ(found.status, 0) << testsupport::describe(found);
    const std::string line = "Envoi de la trame [0x34][0x12][0x34] au simulateur de DAC (pid : "
        + std::to_string(next.pid()) + ")\n";
    EXPECT_NE(found.out.find(line), std::string::npos) << found.out;
    State state;
    ASSERT_TRUE(next.waitAccepted(1, 10000, &state));
    EXPECT_EQ(state.channels[4].dac, 0x1234);
    const ProcessResult stopped = next.stop();
    EXPECT_EQ(received(stopped.out), std::vector<uint32_t>{0x341234});
}

} // namespace
