// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual board under what ordinary programs do: signals blocked or
// taken over, threads, signal handlers and wide accesses; and the one
// converter and one VCD that every process and every run sharing the
// files sees, whether they fork, exec, spawn, close their descriptors or
// run at the same time. Also what a failed write and a cut VCD give.
#include "VcdTrace.h"
#include "BoardTable.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace {

using testsupport::readFile;
using vboardtest::Args;
using vboardtest::BoardRun;
using vboardtest::VirtualBoard;

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

uint64_t dac(const nlohmann::json& state, unsigned channel)
{
    return state["channels"][channel]["dac"].get<uint64_t>();
}

// ---- ordinary programs ---------------------------------------------------------

struct OrdinaryRow {
    std::string mode;
    int status;
    std::string out;
    std::string logStart; // every log line starts so; "" = no log line
    uint64_t frames;      // frames the converter accepted
};

std::ostream& operator<<(std::ostream& os, const OrdinaryRow& row)
{
    return os << row.mode;
}

class OrdinaryProgram : public ::vboardtest::BoardTable<OrdinaryRow> {};

TEST_P(OrdinaryProgram, RunsAsOnTheBoard)
{
    const OrdinaryRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--state", b.statePath()}, {"ordinary-probe", row.mode});
    EXPECT_EQ(r.result.status, row.status) << r.describe();
    EXPECT_EQ(r.result.out, row.out) << r.describe();
    EXPECT_EQ(r.log.empty(), row.logStart.empty()) << r.describe();
    for (const std::string& line : r.log) {
        ASSERT_EQ(line.substr(0, row.logStart.size()), row.logStart);
    }
    if (row.frames != 0) {
        EXPECT_EQ(nlohmann::json::parse(b.stateText())["accepted"].get<uint64_t>(), row.frames);
    }
}

const char* const kFrame = "CE0 MOSI 30 80 00 MISO";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Modes, OrdinaryProgram, ::testing::Values(
    OrdinaryRow{"none", 0, "done\n", kFrame, 100},
    // Every signal blocked, in the program, in a thread, in a handler.
    OrdinaryRow{"block", 0, "done\n", kFrame, 100},
    OrdinaryRow{"blockthread", 0, "done\n", kFrame, 100},
    OrdinaryRow{"handler", 0, "done\n", kFrame, 100},
    // Another thread reads GPLEV all the time.
    OrdinaryRow{"thread", 0, "done\n", kFrame, 100},
    // Its own SIGSEGV handler, SIGTRAP ignored: neither sees the accesses.
    OrdinaryRow{"segv", 0, "done\n", kFrame, 100},
    OrdinaryRow{"trap", 0, "done\n", kFrame, 100},
    // ... but its own handler does see its own real fault.
    OrdinaryRow{"fault", 99, "own handler 11\n", "", 0},
    // One 64-bit store: CS first, then the FIFO.
    OrdinaryRow{"wide", 0, "done\n", "CE0 MOSI 30 MISO", 0},
    // memcpy of the six registers, inline and the C library's own.
    OrdinaryRow{"copy", 0, "DC 30201020 30201020\ndone\n", "", 0},
    // Bytes and half-words: each reaches its part of the register.
    OrdinaryRow{"narrow", 0, "DC 20 10 20 30 1020 3020\nCLK 00000040\ndone\n", "", 0}
));
// clang-format on

// ---- one converter for every process --------------------------------------------

struct ShareRow {
    std::string mode;
    std::string mosi;                // decoded from the VCD
    std::vector<uint64_t> dacs;      // channels A, B, C in the state file
    std::string logPart;             // in the log, "" = not checked
    bool withState = true;           // --state given; else the run's own
};

std::ostream& operator<<(std::ostream& os, const ShareRow& row)
{
    return os << row.mode << (row.withState ? "" : " without --state");
}

class SharedConverter : public ::vboardtest::BoardTable<ShareRow> {};

TEST_P(SharedConverter, EveryFrameOnceInTheStateAndOnTheWire)
{
    if (!vboardtest::haveSigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/install-deps.sh installs it)";
    }
    const ShareRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    Args options = {"--vcd", b.vcdPath()};
    if (row.withState) {
        options.insert(options.end(), {"--state", b.statePath()});
    }
    const BoardRun r = b.run(options, {"share-probe", row.mode});
    EXPECT_EQ(r.result.status, 0) << r.describe();
    if (row.withState) {
        const nlohmann::json state = nlohmann::json::parse(b.stateText());
        for (unsigned c = 0; c < row.dacs.size(); ++c) {
            EXPECT_EQ(dac(state, c), row.dacs[c]) << "channel " << c;
        }
    }
    EXPECT_EQ(vboardtest::sigrokBytes(b.vcdPath(), "mosi-data"), row.mosi);
    if (!row.logPart.empty()) {
        std::string log;
        for (const std::string& line : r.log) {
            log += line + "\n";
        }
        EXPECT_NE(log.find(row.logPart), std::string::npos) << log;
    }
    if (row.mode == "closefds") {
        EXPECT_EQ(readFile(b.work() + "/own.txt"), ""); // its own file untouched
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Processes, SharedConverter, ::testing::Values(
    // A forked child's frame stays in the state.
    ShareRow{"fork", "31 22 22", {0, 0x2222, 0}, ""},
    // voltset, exec'd after a frame, reads its echo back and keeps A.
    ShareRow{"exec", "30 80 00 00 00 00", {0x8000, 0, 0}, "CE0 MOSI 00 00 00 MISO 00 30 80"},
    // The same without --state: the run keeps one converter of its own.
    ShareRow{"exec", "30 80 00 00 00 00", {}, "CE0 MOSI 00 00 00 MISO 00 30 80", false},
    // A child's write between two of the parent's is not undone.
    ShareRow{"spawn", "30 80 00 31 08 ae 32 33 33", {0x8000, 2222, 0x3333}, "CE0 MOSI 31 08 ae MISO 00 30 80"},
    // Closing every descriptor loses nothing, and writes nothing into its own file.
    ShareRow{"closefds", "30 80 00", {0x8000, 0, 0}, ""}
));
// clang-format on

// A voltset started while its parent holds the converter (TA kept set)
// waits for it stoppable, and says which process holds it.
TEST(SharedConverterHeld, AWaitingProcessNamesTheHolderAndCanBeStopped)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--quiet", "--state", b.statePath()}, {"share-probe", "holdta"});
    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, "holder named, stopped by signal 15\n") << r.describe();
}

// Two writers at once, in one board run or in two, five rounds: every
// frame applied once, one VCD header, one time line, every frame decoded.
struct ConcurrentRow {
    std::string name;
    bool twoRuns;
    std::string secondDevice = ""; // the second voltset's --device, "" = SPI0
};

VBOARD_TABLE(ConcurrentWriters, ConcurrentRow);

TEST_P(ConcurrentWriters, LoseNothing)
{
    if (!vboardtest::haveSigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/install-deps.sh installs it)";
    }
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string board = "'" + b.bin("vboard") + "' --quiet --state '" + b.statePath()
        + "' --vcd '" + b.vcdPath() + "' ";
    const std::string device = GetParam().secondDevice.empty() ? "" : "--device " + GetParam().secondDevice + " ";
    const std::string a = "voltset -c 3 -n 0 -d 1111 >/dev/null",
                      c = "voltset " + device + "-c 3 -n 1 -d 2222 >/dev/null";
    const std::string round = GetParam().twoRuns
        ? board + a + " & " + board + c + " & wait"
        : board + "sh -c '" + a + " & " + c + " & wait'";
    testsupport::RunOptions opts;
    opts.pathPrepend = b.bin("");
    opts.cwd = b.work();
    for (int i = 0; i < 5; ++i) {
        const testsupport::ProcessResult r = testsupport::run({"sh", "-c", round}, opts);
        ASSERT_EQ(r.status, 0) << testsupport::describe(r);
    }
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state["accepted"].get<uint64_t>(), 10u);
    EXPECT_EQ(dac(state, 0), 1111u);
    EXPECT_EQ(dac(state, 1), 2222u);

    const std::string vcd = b.vcdText();
    EXPECT_EQ(vcd.find("$version", 1), std::string::npos) << "a second header";
    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(vcd, trace, error)) << error;
    for (size_t i = 1; i < trace.changes.size(); ++i) {
        ASSERT_LE(trace.changes[i - 1].time, trace.changes[i].time) << i;
    }
    std::istringstream bytes(vboardtest::sigrokBytes(b.vcdPath(), "mosi-data"));
    std::map<std::string, int> frames;
    std::string x, y, z;
    while (bytes >> x >> y >> z) {
        ++frames[x + " " + y + " " + z];
    }
    EXPECT_EQ(frames, (std::map<std::string, int>{{"30 04 57", 5}, {"31 08 ae", 5}}));
}

INSTANTIATE_TEST_SUITE_P(Runs, ConcurrentWriters,
                         ::testing::Values(ConcurrentRow{"one_board", false},
                                           ConcurrentRow{"two_boards", true},
                                           // SPI0 and the spidev device on the one wire.
                                           ConcurrentRow{"spi0_and_spidev", false, "/dev/spidev0.0"}));

// ---- writes that fail, files that were cut ----------------------------------------

// A write that fails (a file size limit stands in for a full disk) ends
// vboard with status 74 and leaves the VCD whole: the next run continues it.
TEST(FailedWrites, StatusAndAVcdLeftWhole)
{
    VBOARD_REQUIRE_SUPPORT();
    if (!vboardtest::haveSigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/install-deps.sh installs it)";
    }
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string run = "'" + b.bin("vboard") + "' --quiet --state '" + b.statePath() + "' --vcd '"
        + b.vcdPath() + "' voltset ";
    testsupport::RunOptions opts;
    opts.pathPrepend = b.bin("");
    opts.cwd = b.work();
    const testsupport::ProcessResult limited = testsupport::run(
        {"sh", "-c", "ulimit -f 1; trap '' XFSZ; exec " + run + "-c 3 -n 0 -d 0x8000"}, opts);
    EXPECT_EQ(limited.status, 74) << testsupport::describe(limited);
    EXPECT_NE(limited.err.find("vboard: écriture du VCD : File too large"), std::string::npos)
        << limited.err;

    const testsupport::ProcessResult next = testsupport::run({"sh", "-c", run + "-c 2 -n 15 -d 0x1234"}, opts);
    EXPECT_EQ(next.status, 0) << testsupport::describe(next);
    EXPECT_EQ(vboardtest::sigrokBytes(b.vcdPath(), "mosi-data"), "2f 12 34");
}

struct CutRow {
    std::string name;
    std::string tail; // after a whole header
};

VBOARD_TABLE(CutVcd, CutRow);

TEST_P(CutVcd, IsRefusedAndKept)
{
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string text = "$version vboard $end\n$timescale 1ns $end\n$scope module spi0 $end\n"
                             "$var wire 1 ! SCLK $end\n$upscope $end\n$enddefinitions $end\n"
                             "#0\n$dumpvars\n0!\n$end\n"
        + GetParam().tail;
    writeFile(b.vcdPath(), text);
    const BoardRun r = b.run({"--vcd", b.vcdPath()}, {"sh", "-c", "echo ran"});
    EXPECT_EQ(r.result.status, 1) << r.describe();
    EXPECT_EQ(r.result.out, "");
    ASSERT_EQ(r.log.size(), 1u) << r.describe();
    EXPECT_NE(r.log[0].find("fichier VCD " + b.vcdPath() + " refusé : sa fin est abîmée"),
              std::string::npos) << r.log[0];
    EXPECT_EQ(b.vcdText(), text);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ends, CutVcd, ::testing::Values(
    CutRow{"stamp_cut_then_continued", "#60122#60122"},
    CutRow{"change_cut", "#100\n1"},
    CutRow{"stamp_cut", "#100\n1!\n#2"},
    CutRow{"not_a_line_of_ours", "#100\n1!\nxyz\n"}
));
// clang-format on

} // namespace
