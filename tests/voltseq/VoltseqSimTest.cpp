// SPDX-License-Identifier: GPL-3.0-or-later
// voltseq -s against a real simdac: the frames it receives, in order, and
// its state; nothing sent after a bad line in a file; piped standard input;
// a long unpaced sequence; a paced one; standard output broken or full; a
// frame the link could not deliver. Runs as init of a private PID
// namespace, so the simulator each test starts is the only one "pidof
// simdac" can find, and no other test's sender can look it up.
#include "VoltseqTest.h"

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace voltseq_test;

// Command 15 is unused: the simulator counts it as a no-op. Queued after
// voltseq has ended, it shows that voltseq queued nothing more.
constexpr uint32_t kMarker = 0xF00000;

// Runs the shell `script` with $0 = voltseq and $1... = `args`.
testsupport::ProcessResult runScript(const std::string& script, const Args& args = {},
                                     int timeoutMs = 20000)
{
    Args argv = {"/bin/sh", "-c", script, kVoltseq};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions opts;
    opts.timeoutMs = timeoutMs;
    return testsupport::run(argv, opts);
}

// The simulator runs as the test's own user, as voltseq does: the driver
// sends only to a simulator of its caller's user.
std::unique_ptr<testsupport::SimdacProcess> startSimdac(bool quiet = true)
{
    testsupport::SimdacOptions opts;
    opts.quiet = quiet;
    return std::make_unique<testsupport::SimdacProcess>(opts);
}

// Queues the marker, waits for it, stops the simulator and gives its last
// state: every frame voltseq queued has been handled by then.
testsupport::State finalState(testsupport::SimdacProcess& sim, uint64_t frames)
{
    testsupport::State state;
    EXPECT_TRUE(sim.send(kMarker));
    EXPECT_TRUE(sim.waitState([](const testsupport::State& s) { return s.noop >= 1; }, 20000, &state))
        << sim.err();
    const testsupport::ProcessResult stopped = sim.stop();
    EXPECT_EQ(stopped.err, "");
    EXPECT_TRUE(sim.readState(state));
    EXPECT_EQ(state.accepted, frames + 1);
    EXPECT_EQ(state.rejected, 0u);
    EXPECT_EQ(state.noop, 1u);
    return state;
}

TEST(VoltseqOnSimulator, AFileGivesTheSimulatorExactlyThoseFramesInOrder)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac(false); // its frame lines show the words it received
    ASSERT_TRUE(sim->started()) << sim->error();
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), "# every command once\n"
                                               "3 0 2.5V\n"
                                               "0 1 1000\n"
                                               "1 1\n"
                                               "4 2 # C off\n"
                                               "0 7 0xffff\r\n"
                                               "2 6 0x1234\n"
                                               "3 5 1V"));
    const std::vector<Cmd> cmds = {{3, 0, 32768}, {0, 1, 1000}, {1, 1},     {4, 2},
                                   {0, 7, 65535}, {2, 6, 4660}, {3, 5, 13107}};

    const testsupport::ProcessResult r = runScript("exec \"$0\" -s \"$1\"", {dir.file("seq")});
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_EQ(r.out, sq::simulatorOutput(cmds, static_cast<int>(sim->pid())));
    EXPECT_EQ(r.err, sq::summary(cmds.size()));

    ASSERT_TRUE(sim->waitOut(testsupport::frameLine(cmds.size(), cmds.back().word())));
    const std::string seen = sim->out();
    size_t at = 0;
    for (size_t i = 0; i < cmds.size(); ++i) {
        const size_t found = seen.find(testsupport::frameLine(i + 1, cmds[i].word()), at);
        ASSERT_NE(found, std::string::npos) << "frame " << i + 1 << "\n" << seen;
        at = found;
    }
    const testsupport::State state = finalState(*sim, cmds.size());
    // Command 2 on G updated every channel from its input register and
    // powered them all, C included.
    const unsigned expected[8] = {32768, 1000, 0, 0, 0, 13107, 4660, 65535};
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(state.channels[ch].input, expected[ch]) << ch;
        EXPECT_EQ(state.channels[ch].dac, expected[ch]) << ch;
        EXPECT_TRUE(state.channels[ch].powered) << ch;
    }
}

TEST(VoltseqOnSimulator, ABadLineInTheMiddleOfAFileMeansNoFrameIsSent)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("good"), "3 0 1\n"));
    ASSERT_TRUE(sq::writeFile(dir.file("bad"), "3 0 1\n3 0 2\n3 0 2 V\n3 0 3\n"));
    const testsupport::ProcessResult r =
        runScript("exec \"$0\" -s \"$1\" \"$2\"", {dir.file("good"), dir.file("bad")});
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, dir.file("bad") + ":3: champ en trop : « V »\n");
    finalState(*sim, 0);
}

TEST(VoltseqOnSimulator, PipedInputWithABadLineSendsTheFramesBeforeItAndSaysHowMany)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    const testsupport::ProcessResult r =
        runScript("printf '3 0 1\\n# x\\n1 0\\n3 0 -5\\n3 0 2\\n' | \"$0\" --simulator");
    const std::vector<Cmd> sent = {{3, 0, 1}, {1, 0}};
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_EQ(r.out, sq::simulatorOutput(sent, static_cast<int>(sim->pid())));
    EXPECT_EQ(r.err, "(entrée standard):4: donnée invalide : « -5 » (0 à 65535, 0x0 à 0xffff, ou 0V à 5V comme 2.5V)\n"
                         + sq::summary(2, 0, true));
    const testsupport::State state = finalState(*sim, sent.size());
    EXPECT_EQ(state.channels[0].dac, 1u);
}

// 100,000 commands to a quiet simulator, trace to /dev/null: all accepted,
// none lost, the last ones last. The count is exact: a frame from any other
// sender would make it larger, and nothing outside this PID namespace looks
// this simulator up (other tests run in namespaces of their own).
TEST(VoltseqOnSimulator, AHundredThousandCommandsAllAcceptedInOrder)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    constexpr unsigned kCount = 100000;
    std::string text;
    unsigned last[8] = {};
    for (unsigned i = 0; i < kCount; ++i) {
        const unsigned ch = i % 8, value = (i * 7919u) & 0xFFFFu;
        text += (i % 2 ? "3 " : "3\t") + std::to_string(ch) + " " + std::to_string(value) + "\n";
        last[ch] = value;
    }
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), text));
    const testsupport::ProcessResult r =
        runScript("exec \"$0\" -s \"$1\" >/dev/null", {dir.file("seq")}, 120000);
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_EQ(r.err, sq::summary(kCount));
    const testsupport::State state = finalState(*sim, kCount);
    for (int ch = 0; ch < 8; ++ch) {
        EXPECT_EQ(state.channels[ch].dac, last[ch]) << ch;
    }
}

// No timing assertion: the figures are the benchmark's. Only the counts
// and the form of the summary are checked.
TEST(VoltseqOnSimulator, PacedRunSendsEverythingAndSummarisesItsLateness)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    constexpr unsigned kCount = 2000; // two seconds at 1000 Hz
    const testsupport::ProcessResult r = runScript(
        "i=0; while [ $i -lt $1 ]; do echo \"0 $((i % 8)) $i\"; i=$((i + 1)); done"
        " | \"$0\" -s --rate 1000 >/dev/null",
        {std::to_string(kCount)}, 60000);
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    const std::regex summary("voltseq: commandes envoyées : ([0-9]+), en échec : 0, en retard : ([0-9]+), "
                             "retard médian : ([0-9]+\\.[0-9]{3}) ms, 99e centile : ([0-9]+\\.[0-9]{3}) ms, "
                             "retard maximal : ([0-9]+\\.[0-9]{3}) ms\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, summary)) << r.err;
    EXPECT_EQ(std::stoul(m[1]), kCount);
    EXPECT_LE(std::stoul(m[2]), kCount - 1); // the first command is never late
    const double median = std::stod(m[3]), p99 = std::stod(m[4]), max = std::stod(m[5]);
    EXPECT_LE(median, p99);
    EXPECT_LE(p99, max);
    finalState(*sim, kCount);
}

std::string rampFile(const testsupport::TempDir& dir, unsigned count)
{
    std::string text;
    for (unsigned i = 0; i < count; ++i) {
        text += "3 0 " + std::to_string(i % 65536) + "\n";
    }
    EXPECT_TRUE(sq::writeFile(dir.file("ramp"), text));
    return dir.file("ramp");
}

TEST(VoltseqOnSimulator, ABrokenPipeOnStandardOutputStopsNothing)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    // Far more trace than a pipe holds, so the writes meet the closed end.
    constexpr unsigned kCount = 5000;
    const testsupport::ProcessResult r = runScript(
        "{ \"$0\" -s \"$1\"; echo $? >\"$2\"; } | head -n 1",
        {rampFile(dir, kCount), dir.file("status")});
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_EQ(r.out, "cmd : WRITE_TO_AND_UPDATE_N\n");
    EXPECT_EQ(r.err, sq::summary(kCount));
    std::ifstream status(dir.file("status"));
    std::string code;
    std::getline(status, code);
    EXPECT_EQ(code, "0");
    finalState(*sim, kCount);
}

TEST(VoltseqOnSimulator, AnotherWriteErrorIsReportedOnceAndStopsNothing)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    constexpr unsigned kCount = 50;
    const testsupport::ProcessResult r =
        runScript("exec \"$0\" -s \"$1\" >/dev/full", {rampFile(dir, kCount)});
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_EQ(r.err, "voltseq: écriture impossible sur la sortie standard : No space left on device\n"
                         + sq::summary(kCount));
    finalState(*sim, kCount);
}

TEST(VoltseqOnSimulator, WithoutASimulatorTheLookupEndsTheRun)
{
    DACTEST_REQUIRE_ISOLATION();
    // The driver's message on standard output, voltseq's own on standard
    // error: one of them reaches the user when the other is sent away.
    const std::string why
        = "voltseq: arrêt avant la fin ; recherche du simulateur de DAC en échec (message du pilote sur la sortie standard)\n";
    const testsupport::ProcessResult r = runScript("echo '3 0 1' | \"$0\" -s");
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_EQ(r.out, ex::kNoSimulator);
    EXPECT_EQ(r.err, why);
    const testsupport::ProcessResult away = runScript("echo '3 0 1' | \"$0\" -s >/dev/null");
    EXPECT_EQ(away.status, 1) << testsupport::describe(away);
    EXPECT_EQ(away.err, why);
}

TEST(VoltseqOnSimulator, AFrameThatCannotBeDeliveredStopsTheRunWithStatus1)
{
    DACTEST_REQUIRE_ISOLATION();
    auto sim = startSimdac();
    ASSERT_TRUE(sim->started()) << sim->error();
    const int pid = static_cast<int>(sim->pid());
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    const std::string go = dir.file("go");
    testsupport::ProcessResult r;
    // The generator holds its second line back until the simulator has
    // taken the first frame and been stopped, so that frame has nowhere to
    // go.
    std::thread run([&r, &go] {
        r = runScript("{ echo '3 0 1'; while [ ! -e \"$1\" ]; do sleep 0.01; done;"
                      " echo '3 0 2'; echo '3 0 3'; } | \"$0\" -s",
                      {go});
    });
    EXPECT_TRUE(sim->waitAccepted(1, 10000));
    const testsupport::ProcessResult stopped = sim->stop();
    EXPECT_TRUE(sq::writeFile(go, ""));
    run.join();
    EXPECT_EQ(stopped.status, 0) << testsupport::describe(stopped);
    EXPECT_EQ(r.status, 1) << testsupport::describe(r);
    EXPECT_EQ(r.out, sq::simulatorOutput({{3, 0, 1}, {3, 0, 2}}, pid));
    EXPECT_EQ(r.err, "sigqueue: No such process\n" + sq::summary(1, 1, true));
}

// voltseq -s ARGS started directly, standard input from `in` (a pipe's
// read end), trace to /dev/null and standard error to `err`, with the stop
// signals at their defaults whatever the test inherited (an ignored one
// would stay ignored).
pid_t startVoltseq(const Args& args, int in, const std::string& err)
{
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int out = open("/dev/null", O_WRONLY);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(errFd, 2);
        std::vector<char*> argv = {const_cast<char*>(kVoltseq.c_str()), const_cast<char*>("-s")};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status of `pid`, or -1 (after killing it) when it has not ended
// within 20 s.
int exitStatus(pid_t pid)
{
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// A stop signal ends the run between two commands: the summary's count is
// exactly what the simulator received, none lost or half-sent; a run
// without end ends with 0 that way, any other with 128 + the signal, also
// in the middle of a wait of an hour.
TEST(VoltseqOnSimulator, AStopSignalEndsTheRunAtACommandBoundary)
{
    DACTEST_REQUIRE_ISOLATION();
    testsupport::TempDir dir("voltseq-sim");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("saw"), "3 0 0\n3 0 16384\n3 0 32768\n3 0 49152\n3 0 65535\n"));
    ASSERT_TRUE(sq::writeFile(dir.file("hold"), "3 1 1V\nwait 3600s\n3 1 2V\n"));
    struct Row {
        std::string name;
        Args args;
        int sig;
        int status;
        std::string input; // on the pipe before the signal
    };
    const std::string line = "3 2 7\n";
    const Row rows[] = {
        {"repeat_0_sigint", {"--repeat", "0", dir.file("saw")}, SIGINT, 0, line},
        {"repeat_0_paced_sighup", {"--repeat", "0", "--rate", "2000", dir.file("saw")}, SIGHUP, 0, line},
        {"repeat_many_sigterm", {"--repeat", "4294967295", dir.file("saw")}, SIGTERM, 128 + SIGTERM, line},
        {"in_a_long_wait_sigint", {dir.file("hold")}, SIGINT, 128 + SIGINT, line},
        {"awaiting_standard_input_sigint", {}, SIGINT, 128 + SIGINT, line},
        // The start of a second line, its end never coming.
        {"partial_line_on_a_pipe_sigterm", {}, SIGTERM, 128 + SIGTERM, line + "3 2"},
    };
    const std::regex summary("voltseq: arrêt par (SIG[A-Z]+) ; commandes envoyées : ([0-9]+), en échec : 0(, .*)?\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto sim = startSimdac();
        ASSERT_TRUE(sim->started()) << sim->error();
        const std::string err = dir.file("err");
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        // What the row gives, then nothing more while the write end stays
        // open.
        ASSERT_EQ(write(input[1], row.input.data(), row.input.size()), static_cast<ssize_t>(row.input.size()));
        const pid_t pid = startVoltseq(row.args, input[0], err);
        close(input[0]);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(sim->waitAccepted(1, 10000));
        if (!row.args.empty() && row.args.front() == "--repeat") {
            EXPECT_TRUE(sim->waitAccepted(200, 10000)); // well into the repeats
        }
        kill(pid, row.sig);
        EXPECT_EQ(exitStatus(pid), row.status);
        close(input[1]);
        const std::string text = testsupport::readFile(err);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, summary)) << text;
        EXPECT_EQ(m[1].str(), row.sig == SIGINT ? "SIGINT" : row.sig == SIGHUP ? "SIGHUP" : "SIGTERM");
        finalState(*sim, std::stoull(m[2].str()));
    }
}

} // namespace
