// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator driver against the real simdac: the frame word and the line
// of each send, the lookup through a stand-in pidof, a simulator that has
// gone, and a burst of frames that must all arrive in order.
#include <dacdrive/SimDac.h>

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <testsupport/CoutCapture.h>

#include <simlink/ProcessChecks.h>
#include <simlink/SimulatorList.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::ProcessResult;
using testsupport::RunOptions;
using testsupport::SimdacOptions;
using testsupport::SimdacProcess;
using testsupport::State;

namespace {

using testsupport::CoutCapture;

// No process ever has this id: it is at least the kernel's pid limit.
const char* const kNoSuchPid = "4194304";


std::string sendLine(const std::string& bytes, pid_t pid)
{
    return "Envoi de la trame " + bytes + " au simulateur de DAC (pid : " + std::to_string(pid)
        + ")\n";
}

TEST(SimDac, SendsFrameWordAndPrintsItsLine)
{
    DACTEST_REQUIRE_ISOLATION();
    SimdacOptions options;
    options.quiet = false;
    SimdacProcess sim(options);
    ASSERT_TRUE(sim.started()) << sim.error();

    struct Row {
        int op; // 0 write, 3 update, 4 power down, 2 update all
        int channel;
        uint16_t value;
        const char* bytes;
        uint32_t word;
    };
    const Row rows[] = {
        {3, 0, 0x8000, "[0x30][0x80][0x00]", 0x308000},
        {4, 15, 0, "[0x4f][0x00][0x00]", 0x4F0000},
        {0, 5, 0x0A05, "[0x05][0x0a][0x05]", 0x050A05},
        {3, 15, 0x0FA0, "[0x3f][0x0f][0xa0]", 0x3F0FA0},
        {2, 7, 0xFFFF, "[0x27][0xff][0xff]", 0x27FFFF},
    };

    CoutCapture capture;
    // The caller's formatting state must neither change the line nor be
    // changed by it.
    std::cout << std::hex << std::setfill('*');
    const auto flags = std::cout.flags();
    ILtc2600* dac = new SimDac();
    for (const Row& row : rows) {
        const dacID_t n = static_cast<dacID_t>(row.channel);
        const size_t before = capture.buffer.str().size();
        int result = -1;
        switch (row.op) {
        case 0: result = dac->writeInputReg(n, row.value); break;
        case 2: result = dac->updateDacReg(n, row.value, true); break;
        case 3: result = dac->updateDacReg(n, row.value, false); break;
        case 4: result = dac->powerDownDacReg(n); break;
        }
        EXPECT_EQ(result, 0) << row.bytes;
        const std::string printed = capture.buffer.str().substr(before);
        // The trace's three lines come first, then the driver's own line.
        const std::string line = sendLine(row.bytes, sim.pid());
        ASSERT_GE(printed.size(), line.size());
        EXPECT_EQ(printed.substr(printed.size() - line.size()), line);
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 4);
    }
    delete dac;
    EXPECT_EQ(std::cout.flags(), flags);
    EXPECT_EQ(std::cout.fill(), '*');
    std::cout << std::dec << std::setfill(' ');

    State state;
    ASSERT_TRUE(sim.waitAccepted(5, 10000, &state));
    EXPECT_EQ(state.rejected, 0u);
    const ProcessResult stopped = sim.stop();
    // simdac shows each word it received, in order.
    size_t at = 0;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const std::string shown = testsupport::frameLine(i + 1, rows[i].word);
        at = stopped.out.find(shown, at);
        EXPECT_NE(at, std::string::npos) << shown << "\n" << stopped.out;
    }
    // Last frame: input H = 0xFFFF, then all channels updated from input.
    EXPECT_EQ(state.channels[7].dac, 0xFFFF);
    EXPECT_EQ(state.channels[5].input, 0x0FA0);
    EXPECT_EQ(state.channels[0].dac, 0x0FA0);
    EXPECT_TRUE(state.channels[0].powered);
}

// The lookup reads the first line of "pidof simdac", here from a stand-in
// placed first on PATH, and takes its first number.
// Ids that are no simulator, then blanks, up to `width` characters.
std::string listedAfter(size_t width)
{
    std::string ids;
    while (ids.size() + 8 <= width) {
        ids += std::string(kNoSuchPid) + " ";
    }
    return ids + std::string(width - ids.size(), ' ');
}

TEST(SimDac, LookupThroughStandInPidof)
{
    DACTEST_REQUIRE_ISOLATION();
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const std::string pid = std::to_string(sim.pid());
    const std::string notRunning = "!! Le simulateur de DAC n'est pas en cours d'exécution !!\n";
    const std::string trace
        = "cmd : WRITE_TO_INPUT_REGISTER_N\n ch : DAC A (pin 2)\nval : 4660 (0x1234) -> 0.355535V\n";

    struct Row {
        std::string pidofOutput;
        int status;
        std::string out;
        std::string err;
    };
    const Row rows[] = {
        {"", 1, notRunning, ""},
        {"\n", 1, notRunning, ""},
        {"abc 12\n", 1, notRunning, ""},
        {pid + " " + kNoSuchPid + "\n", 0,
         trace + sendLine("[0x00][0x12][0x34]", sim.pid()) + "resultat 0\n", ""},
        // An id that is no simulator is passed over for the next one.
        {std::string(kNoSuchPid) + " " + pid + "\n", 0,
         trace + sendLine("[0x00][0x12][0x34]", sim.pid()) + "resultat 0\n", ""},
        // A line longer than one read of 4094 characters: the simulator's
        // id cut by the end of the first read, then listed far past it.
        {listedAfter(4093) + pid + "\n", 0, trace + sendLine("[0x00][0x12][0x34]", sim.pid()) + "resultat 0\n", ""},
        {listedAfter(20000) + pid + " " + kNoSuchPid + "\n", 0,
         trace + sendLine("[0x00][0x12][0x34]", sim.pid()) + "resultat 0\n", ""},
    };

    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    for (const Row& row : rows) {
        SCOPED_TRACE("pidof prints '" + row.pidofOutput.substr(0, 40) + "' (" + std::to_string(row.pidofOutput.size())
                     + " characters)");
        {
            std::ofstream script(dir.file("pidof"));
            script << "#!/bin/sh\nprintf '%s' '" << row.pidofOutput << "'\n";
        }
        ASSERT_EQ(chmod(dir.file("pidof").c_str(), 0755), 0);
        RunOptions options;
        options.pathPrepend = dir.path();
        const ProcessResult result = testsupport::run({SIMDAC_PROBE_BIN}, options);
        EXPECT_EQ(result.status, row.status) << testsupport::describe(result);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
    }
    State state;
    ASSERT_TRUE(sim.waitAccepted(3, 10000, &state));
    EXPECT_EQ(state.channels[0].input, 0x1234);
}

// The pipe is closed (pclose, which waits for the lookup's end) after a
// successful lookup only: when no simulator is listed, the driver ends the
// process at once, even while the lookup has not ended yet. Here the
// stand-in pidof prints its empty line, then waits until the probe has
// ended (at most 20 s), and leaves "waited-out" when it had to give up.
TEST(SimDac, NoSimulatorListedEndsWithoutWaitingForTheLookup)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(dir.ok());
    {
        std::ofstream script(dir.file("pidof"));
        script << "#!/bin/sh\nexec 2>/dev/null\necho\ni=0\n"
               << "while [ ! -e '" << dir.file("ended") << "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done\n"
               << "[ -e '" << dir.file("ended") << "' ] || : >'" << dir.file("waited-out") << "'\n"
               << ": >'" << dir.file("done") << "'\n";
    }
    ASSERT_EQ(chmod(dir.file("pidof").c_str(), 0755), 0);
    // The probe's streams go to files, so that the stand-in, which inherits
    // them, holds none of the pipes run() reads to their end.
    RunOptions options;
    options.pathPrepend = dir.path();
    options.timeoutMs = 60000;
    const ProcessResult result = testsupport::run(
        {"/bin/sh", "-c", "\"$0\" >\"$1/out\" 2>\"$1/err\"; echo $? >\"$1/status\"; : >\"$1/ended\"", SIMDAC_PROBE_BIN,
         dir.path()},
        options);
    ASSERT_EQ(result.status, 0) << testsupport::describe(result);
    const auto contents = [&dir](const char* name) {
        std::ifstream in(dir.file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(contents("status"), "1\n");
    EXPECT_EQ(contents("out"), "!! Le simulateur de DAC n'est pas en cours d'exécution !!\n");
    EXPECT_EQ(contents("err"), "");
    // The stand-in ends within a tenth of a second of "ended".
    for (int i = 0; i < 500 && access(dir.file("done").c_str(), F_OK) != 0; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(access(dir.file("waited-out").c_str(), F_OK), -1) << "the driver waited for the lookup to end";
}

// A process that pidof lists as simdac but that does not expect the frame
// signal (its default action would end it) is never signalled: alone it
// counts as no simulator; listed before a real one, it is passed over. One
// that blocks the signal in its main thread only is no exception: the
// signal would go to the other thread.
TEST(SimDac, ProcessNamedSimdacThatDoesNotExpectFramesIsPassedOver)
{
    DACTEST_REQUIRE_ISOLATION();
    const std::string trace
        = "cmd : WRITE_TO_INPUT_REGISTER_N\n ch : DAC A (pin 2)\nval : 4660 (0x1234) -> 0.355535V\n";
    const struct {
        const char* name;
        std::string file;
        std::vector<std::string> args;
        bool mainThreadBlocks;
    } impostors[] = {
        {"sleep", "/bin/sleep", {"30"}, false},
        {"main thread alone blocks it", PARTLY_BLOCKED_BIN, {}, true},
    };
    for (const auto& kind : impostors) {
        for (const bool withSimulator : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (withSimulator ? ", simulator started first" : ", no simulator"));
            std::unique_ptr<SimdacProcess> sim;
            if (withSimulator) {
                sim = std::make_unique<SimdacProcess>();
                ASSERT_TRUE(sim->started()) << sim->error();
            }
            // pidof lists the newest first: the impostor comes first.
            const pid_t impostor = testsupport::startBackground(kind.file, "simdac", kind.args);
            ASSERT_GT(impostor, 0);
            if (kind.mainThreadBlocks) {
                // Ready once its main thread blocks the signal.
                const std::string status = "/proc/" + std::to_string(impostor) + "/status";
                const uint64_t bit = uint64_t{1} << (SIGRTMIN - 1);
                simlink::ProcStatus st;
                for (int i = 0; i < 500
                     && (!simlink::readProcStatus(status.c_str(), st) || ((st.blocked | st.caught) & bit) == 0);
                     ++i) {
                    usleep(10000);
                }
                if ((st.caught & bit) != 0) {
                    testsupport::stopBackground(impostor);
                    GTEST_SKIP() << "every signal shows caught here (user-mode emulator)";
                }
                ASSERT_NE(st.blocked & bit, 0u) << "the main thread never blocked it";
            }
            // Listed once it has started the program named simdac (an
            // emulated fork takes a while to get there).
            const std::string asListed = " " + std::to_string(impostor) + (withSimulator ? " " : "\n");
            ProcessResult listed;
            for (int i = 0; i < 500 && (" " + (listed = testsupport::run({"pidof", "simdac"})).out).find(asListed)
                     == std::string::npos;
                 ++i) {
                usleep(10000);
            }
            EXPECT_NE((" " + listed.out).find(asListed), std::string::npos) << listed.out;

            const ProcessResult result = testsupport::run({SIMDAC_PROBE_BIN});
            EXPECT_TRUE(testsupport::aliveChild(impostor)) << "the frame signal reached the impostor";
            testsupport::stopBackground(impostor);
            if (!withSimulator) {
                EXPECT_EQ(result.status, 1) << testsupport::describe(result);
                EXPECT_EQ(result.out, "!! Le simulateur de DAC n'est pas en cours d'exécution !!\n");
                continue;
            }
            EXPECT_EQ(result.status, 0) << testsupport::describe(result);
            EXPECT_EQ(result.out, trace + sendLine("[0x00][0x12][0x34]", sim->pid()) + "resultat 0\n");
            EXPECT_TRUE(sim->waitAccepted(1));
        }
    }
}

// Another user's simulator, listed first, gets no frame: as root, frames
// go to root's own simulator; as nobody, to nobody's (not to root's, which
// would refuse the signal).
TEST(SimDac, OtherUsersSimulatorIsPassedOver)
{
    DACTEST_REQUIRE_ISOLATION();
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run a simulator and the driver as another user";
    }
    std::string error;
    const std::string bin = testsupport::copyToPrivateDir({SIMDAC_PROBE_BIN, DACDRIVE_SONAME_FILE}, &error);
    ASSERT_FALSE(bin.empty()) << error;
    const std::unique_ptr<const std::string, void (*)(const std::string*)> removeBin(
        &bin, [](const std::string* path) { testsupport::removeTree(*path); });
    RunOptions asNobody;
    asNobody.unprivileged = true;
    asNobody.env = {"LD_LIBRARY_PATH=" + bin};
    const std::string probe = bin + "/simdac_driver_probe";

    SimdacOptions nobodyOptions;
    nobodyOptions.unprivileged = true;
    auto root = std::make_unique<SimdacProcess>();
    ASSERT_TRUE(root->started()) << root->error();
    SimdacProcess nobody(nobodyOptions);
    ASSERT_TRUE(nobody.started()) << nobody.error();

    // Root's run, nobody's simulator newest.
    ProcessResult r = testsupport::run({probe});
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_NE(r.out.find(sendLine("[0x00][0x12][0x34]", root->pid()) + "resultat 0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(root->waitAccepted(1));

    // Nobody's run, root's simulator newest.
    root.reset();
    root = std::make_unique<SimdacProcess>();
    ASSERT_TRUE(root->started()) << root->error();
    r = testsupport::run({probe}, asNobody);
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(sendLine("[0x00][0x12][0x34]", nobody.pid()) + "resultat 0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(nobody.waitAccepted(1));
    const ProcessResult stopped = root->stop();
    EXPECT_NE(stopped.out.find("acceptées 0,"), std::string::npos) << stopped.out;
}

// Waits until pidof lists `sim` and it catches the frame signal. (Under a
// user-mode emulator the forked child catches every signal before it is
// simdac at all.)
bool listedAndCatching(pid_t sim)
{
    const auto listed = [sim] {
        FILE* lookup = popen("pidof simdac", "r");
        char line[256] = "";
        const bool read = lookup != nullptr && fgets(line, sizeof line, lookup) != nullptr;
        if (lookup != nullptr) {
            pclose(lookup);
        }
        return read && simlink::firstListedId(line, [sim](pid_t id) { return id == sim; }) == sim;
    };
    bool ready = false;
    for (int i = 0; i < 500 && !(ready = listed() && simlink::catchesSignal(sim, getuid(), SIGRTMIN));
         ++i) {
        usleep(10000);
    }
    return ready;
}

// The simulator ends after the lookup but is not reaped yet: the kernel
// would take the frame and drop it. The send fails instead, whether it is
// the driver's first frame or comes after some were delivered (from the
// second on, the end is watched differently).
TEST(SimDac, SimulatorEndedButNotReapedGetsNoFrame)
{
    DACTEST_REQUIRE_ISOLATION();
    for (const int delivered : {0, 1, 2}) {
        SCOPED_TRACE("after " + std::to_string(delivered) + " frames delivered");
        // Started with the frame signal blocked, as simdac keeps it: under a
        // user-mode emulator every process shows the signal caught from its
        // start, so a frame could otherwise arrive before simdac has set up
        // and end it.
        const pid_t sim = testsupport::startBackground(SIMDAC_BIN, "simdac", {"--quiet"}, true);
        ASSERT_GT(sim, 0);
        ASSERT_TRUE(listedAndCatching(sim)) << "simdac never got ready";
        testsupport::FlushRecorder recorder;
        ILtc2600* dac = new SimDac();
        for (int i = 0; i < delivered; ++i) {
            EXPECT_EQ(dac->updateDacReg(DAC_A, 1, false), 0);
        }
        ASSERT_EQ(kill(sim, SIGKILL), 0);
        const std::string status = "/proc/" + std::to_string(sim) + "/status";
        simlink::ProcStatus st;
        for (int i = 0; i < 500 && simlink::readProcStatus(status.c_str(), st) && st.live; ++i) {
            usleep(10000);
        }
        EXPECT_FALSE(st.live) << "not a zombie yet";
        for (int attempt = 0; attempt < 2; ++attempt) {
            testing::internal::CaptureStderr();
            const int result = dac->powerUpDacReg(DAC_C);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, -1) << "attempt " << attempt;
            EXPECT_EQ(err, "sigqueue: No such process\n") << "attempt " << attempt;
        }
        delete dac;
        testsupport::stopBackground(sim);
    }
}

// The simulator ends after the lookup and its pid goes to a new process
// that does not expect the signal: the pin makes the send fail instead of
// ending that process.
TEST(SimDac, PidReusedAfterLookupGetsNothing)
{
    DACTEST_REQUIRE_ISOLATION();
    // Under a user-mode emulator the pin cannot carry the frame's
    // information and the driver falls back to the id, where /proc shows
    // every emulated process catching every signal.
    if (simlink::catchesSignal(getpid(), getuid(), SIGRTMIN)) {
        GTEST_SKIP() << "every signal shows caught here (user-mode emulator): no pin to test";
    }
    auto sim = std::make_unique<SimdacProcess>();
    ASSERT_TRUE(sim->started()) << sim->error();
    const pid_t pid = sim->pid();
    testsupport::FlushRecorder recorder;
    ILtc2600* dac = new SimDac();
    ASSERT_EQ(sim->stop().status, 0);
    sim.reset();

    // The namespace's next pid is set to the old one (needs the namespace's
    // own CAP_SYS_ADMIN, which the launcher gives).
    pid_t reused = -1;
    {
        std::ofstream last("/proc/sys/kernel/ns_last_pid");
        last << pid - 1 << std::flush;
        if (last) {
            last.close();
            reused = testsupport::startBackground("/bin/sleep", "sleep", {"30"});
        }
    }
    if (reused != pid) {
        testsupport::stopBackground(reused);
        delete dac;
        GTEST_SKIP() << "could not give pid " << pid << " to a new process here";
    }
    testing::internal::CaptureStderr();
    const int result = dac->powerUpDacReg(DAC_C);
    const std::string err = testing::internal::GetCapturedStderr();
    delete dac;
    const bool alive = testsupport::aliveChild(reused);
    testsupport::stopBackground(reused);
    EXPECT_TRUE(alive) << "the frame reached the process that took the simulator's pid";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, "sigqueue: No such process\n");
}

TEST(SimDac, NoSimulatorRunning)
{
    DACTEST_REQUIRE_ISOLATION();
    const ProcessResult result = testsupport::run({SIMDAC_PROBE_BIN});
    EXPECT_EQ(result.status, 1) << testsupport::describe(result);
    EXPECT_EQ(result.out, "!! Le simulateur de DAC n'est pas en cours d'exécution !!\n");
    EXPECT_EQ(result.err, "");
}

// A filter that refuses the pidfd calls (a container's, a service
// manager's) while the simulator runs: the frame still goes to it, by its
// id, whichever call is refused and with whichever error.
TEST(SimDac, PidfdCallsRefusedFallBackOnTheId)
{
    DACTEST_REQUIRE_ISOLATION();
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const struct {
        const char* call;
        int error;
    } rows[] = {
        {"pidfd_send_signal", EPERM}, {"pidfd_send_signal", ENOSYS}, {"pidfd_send_signal", EINVAL},
        {"pidfd_open", EPERM},        {"pidfd_open", ENOSYS},        {"pidfd_open", EMFILE},
    };
    for (const auto& row : rows) {
        const uint64_t before = sim.state().accepted;
        SCOPED_TRACE(std::string(row.call) + " refused with " + std::strerror(row.error));
        const ProcessResult r
            = testsupport::run({REFUSE_SYSCALL_BIN, row.call, std::to_string(row.error), SIMDAC_PROBE_BIN});
        if (r.status == 125) {
            GTEST_SKIP() << r.err;
        }
        EXPECT_EQ(r.status, 0) << testsupport::describe(r);
        EXPECT_NE(r.out.find(sendLine("[0x00][0x12][0x34]", sim.pid()) + "resultat 0\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(sim.waitAccepted(before + 1, 2000));
    }
}

// So many processes named simdac, newer than the simulator (as root, of
// another user) that pidof lists them first on a line far longer than one
// read of 4094 characters: the simulator is found all the same.
TEST(SimDac, SimulatorListedAfterAThousandImpostorsIsFound)
{
    DACTEST_REQUIRE_ISOLATION();
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const char* sleep = access("/bin/sleep", X_OK) == 0 ? "/bin/sleep" : "/usr/bin/sleep";
    std::vector<pid_t> impostors;
    const std::unique_ptr<std::vector<pid_t>, void (*)(std::vector<pid_t>*)> stopAll(
        &impostors, [](std::vector<pid_t>* pids) {
            for (const pid_t p : *pids) {
                testsupport::stopBackground(p);
            }
        });
    for (int i = 0; i < 1200; ++i) {
        const pid_t p = testsupport::startBackground(sleep, "simdac", {"600"}, false, true);
        ASSERT_GT(p, 0) << std::strerror(errno);
        impostors.push_back(p);
    }
    // Ready once pidof lists the last of them (an emulated fork is slow to
    // become the program named simdac).
    const std::string last = std::to_string(impostors.back()) + " ";
    ProcessResult listed;
    for (int i = 0; i < 1000 && (listed = testsupport::run({"pidof", "simdac"})).out.rfind(last, 0) != 0; ++i) {
        usleep(10000);
    }
    ASSERT_EQ(listed.out.rfind(last, 0), 0u) << listed.out.substr(0, 200);
    const std::string simListed = " " + std::to_string(sim.pid()) + "\n";
    ASSERT_GT(listed.out.size(), 4094u);
    ASSERT_GT(listed.out.find(simListed), 4094u);

    const ProcessResult r = testsupport::run({SIMDAC_PROBE_BIN});
    EXPECT_EQ(r.status, 0) << testsupport::describe(r);
    EXPECT_NE(r.out.find(sendLine("[0x00][0x12][0x34]", sim.pid()) + "resultat 0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(sim.waitAccepted(1));
}

// Without a free descriptor the lookup's pipe cannot be made.
TEST(SimDac, LookupCannotRun)
{
    DACTEST_REQUIRE_ISOLATION();
    const ProcessResult result
        = testsupport::run({SIMDAC_PROBE_BIN, "one-fd"});
    EXPECT_EQ(result.status, 1) << testsupport::describe(result);
    EXPECT_EQ(result.out, "Echec d'exécution de la commande : 'pidof'\n");
}

// A simulator that ended after the lookup: the line is printed, then the
// failure is reported and the operation returns -1.
TEST(SimDac, SimulatorGoneAfterLookup)
{
    DACTEST_REQUIRE_ISOLATION();
    SimdacProcess sim;
    ASSERT_TRUE(sim.started()) << sim.error();
    const pid_t pid = sim.pid();

    testsupport::FlushRecorder recorder;
    ILtc2600* dac = new SimDac();
    ASSERT_EQ(sim.stop().status, 0);

    testing::internal::CaptureStderr();
    const int result = dac->powerUpDacReg(DAC_C);
    const std::string err = testing::internal::GetCapturedStderr();
    delete dac;

    EXPECT_EQ(result, -1);
    // The line is complete and flushed before the failure is reported.
    const std::string out = "cmd : UPDATE_DAC_REGISTER_N\n ch : DAC C (pin 4)\nval : DON'T CARE\n"
        + sendLine("[0x12][0x00][0x00]", pid);
    ASSERT_FALSE(recorder.flushed.empty());
    EXPECT_EQ(recorder.flushed.back(), out);
    EXPECT_EQ(recorder.str(), out);
    EXPECT_EQ(err, "sigqueue: No such process\n");
}

// 10,000 frames in a burst through one driver: every send succeeds, simdac
// accepts them all, shows them in the order sent, and ends in the state the
// sequence leads to.
TEST(SimDac, BurstOfFramesArrivesInOrder)
{
    DACTEST_REQUIRE_ISOLATION();
    SimdacOptions options;
    options.quiet = false;
    SimdacProcess sim(options);
    ASSERT_TRUE(sim.started()) << sim.error();

    const int kFrames = 10000;
    std::vector<uint32_t> words;
    int failures = 0;
    {
        CoutCapture capture;
        ILtc2600* dac = new SimDac();
        for (int i = 0; i < kFrames; ++i) {
            const dacID_t n = static_cast<dacID_t>(i % 8);
            const uint16_t value = static_cast<uint16_t>(i * 7);
            if (i % 5 == 4) {
                failures += dac->writeInputReg(n, value) != 0;
                words.push_back(static_cast<uint32_t>(i % 8) << 16 | value);
            } else {
                failures += dac->updateDacReg(n, value, false) != 0;
                words.push_back((0x30u | static_cast<uint32_t>(i % 8)) << 16 | value);
            }
            if (i % 1000 == 999) {
                capture.buffer.str(""); // keep the captured trace small
            }
        }
        delete dac;
    }
    EXPECT_EQ(failures, 0);

    State state;
    ASSERT_TRUE(sim.waitAccepted(kFrames, 60000, &state)) << state.accepted;
    EXPECT_EQ(state.accepted, static_cast<uint64_t>(kFrames));
    EXPECT_EQ(state.rejected, 0u);
    const ProcessResult stopped = sim.stop();

    size_t at = 0;
    int inOrder = 0;
    for (int i = 0; i < kFrames; ++i) {
        const std::string shown = testsupport::frameLine(i + 1, words[i]);
        at = stopped.out.find(shown, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << "frame " << i << " not shown in order: " << shown;
            break;
        }
        ++inOrder;
    }
    EXPECT_EQ(inOrder, kFrames);

    // Replay: the last write of each channel decides its registers.
    for (int c = 0; c < 8; ++c) {
        uint16_t input = 0;
        uint16_t dacCode = 0;
        for (int i = c; i < kFrames; i += 8) {
            input = static_cast<uint16_t>(i * 7);
            if (i % 5 != 4) {
                dacCode = input;
            }
        }
        EXPECT_EQ(state.channels[c].input, input) << "channel " << c;
        EXPECT_EQ(state.channels[c].dac, dacCode) << "channel " << c;
    }
}

} // namespace
