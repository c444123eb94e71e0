// SPDX-License-Identifier: GPL-3.0-or-later
// Memory checks of the programs as they really run.
//
// Normal build: valgrind's memcheck over voltset on the simulator path (a
// private simdac), over voltset-testbus on the hardware path and over
// simdac handling a burst of frames. No error, and the one block left over
// is the driver that voltset never destroys (see voltset.supp).
//
// Sanitized build, where valgrind cannot run: LeakSanitizer's report on the
// same runs, without the suppression, names that driver and nothing else,
// and lsan.supp silences exactly it.
#include <dacdrive/RealLtc2600.h>
#include <dacdrive/SimDac.h>

#include <testsupport/Process.h>
#include <testsupport/SimdacProcess.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <dacmodel/DacModel.h>

namespace {

using Args = std::vector<std::string>;
using testsupport::ProcessResult;

const std::string kVoltset = VOLTSET_BIN;
const std::string kTestBus = VOLTSET_TESTBUS_BIN;
const std::string kSimdac = SIMDAC_BIN;
const std::string kValgrind = VALGRIND_BIN;
const std::string kVoltsetSupp = VOLTSET_VALGRIND_SUPP;
const std::string kLsanSupp = VOLTSET_LSAN_SUPP;

using testsupport::linesOf;
using testsupport::readFile;

struct Row {
    std::string name;
    bool simulator; // voltset -s with a private simdac; else voltset-testbus
    Args args;
    int status;
    std::vector<std::string> env = {};
    bool sends = false; // one frame reaches the simulator
};

std::ostream& operator<<(std::ostream& os, const Row& row) { return os << row.name; }

size_t driverSize(const Row& row) { return row.simulator ? sizeof(SimDac) : sizeof(RealLtc2600); }

// clang-format off
const Row kRows[] = {
    {"sim_sends", true, {"-s", "-c", "3", "-n", "0", "-d", "0x8000"}, 0, {}, true},
    {"sim_all_channels", true, {"-s", "--cmd=2", "--n", "15", "-d", "-1"}, 0, {}, true},
    {"sim_unknown_command", true, {"-s", "-c", "15", "-n", "2"}, 1},
    {"sim_bad_channel", true, {"-s", "-n", "9", "-c", "3"}, 1},
    {"sim_usage", true, {"-s", "--bogus"}, 1},
    {"bus_sends", false, {"-c", "2", "-n", "15", "-d", "0x1234"}, 0},
    {"bus_read_back_differs", false, {"-c", "3", "-n", "1", "-d", "7"}, 0, {"FAKEBUS_MISO=fixed:0x00"}},
    {"bus_spi_refused", false, {"-c", "3", "-n", "1"}, 255, {"FAKEBUS_SPI_BEGIN=fail"}},
    {"bus_unknown_command", false, {"-c", "7", "-n", "0"}, 1},
    {"bus_no_digits", false, {"-c", "0", "-n", "0", "-d", "0x"}, 1},
};
// clang-format on

// Runs one row's program, under `wrapper` (valgrind and its options) when
// given, with `env` added; a private simdac receives the frame.
ProcessResult runRow(const Row& row, const Args& wrapper, const std::vector<std::string>& env)
{
    testsupport::RunOptions opts;
    opts.timeoutMs = 120000;
    opts.env = {"FAKEBUS_MISO=loopback", "FAKEBUS_SPI_BEGIN=ok"};
    opts.env.insert(opts.env.end(), row.env.begin(), row.env.end());
    opts.env.insert(opts.env.end(), env.begin(), env.end());
    Args argv = wrapper;
    argv.push_back(row.simulator ? kVoltset : kTestBus);
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    return testsupport::run(argv, opts);
}

Args memcheck(const std::string& log, bool voltsetSuppressions)
{
    Args argv = {kValgrind, "--tool=memcheck", "--error-exitcode=99", "--leak-check=full",
        "--show-leak-kinds=definite,indirect,possible", "--errors-for-leak-kinds=definite,indirect,possible",
        "--child-silent-after-fork=yes", "--show-error-list=yes", "--log-file=" + log};
    if (voltsetSuppressions) {
        argv.push_back("--suppressions=" + kVoltsetSupp);
    }
    return argv;
}

// Starts the private simdac a simulator row needs.
std::unique_ptr<testsupport::SimdacProcess> simulatorFor(const Row& row)
{
    if (!row.simulator) {
        return nullptr;
    }
    return std::make_unique<testsupport::SimdacProcess>();
}

void expectDelivered(const Row& row, testsupport::SimdacProcess* sim)
{
    if (sim == nullptr) {
        return;
    }
    // A no-op marker queued now arrives after anything voltset queued.
    ASSERT_TRUE(sim->send(0xF00000));
    testsupport::State state;
    EXPECT_TRUE(sim->waitState([](const testsupport::State& s) { return s.noop == 1; }, 20000, &state));
    EXPECT_EQ(state.accepted, row.sends ? 2u : 1u);
    EXPECT_EQ(state.rejected, 0u);
}

// ---- valgrind ----------------------------------------------------------------

class Memcheck : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        if (GetParam().simulator) {
            DACTEST_REQUIRE_ISOLATION();
        }
    }
};

TEST_P(Memcheck, VoltsetRunsClean)
{
    const Row& row = GetParam();
    const auto sim = simulatorFor(row);
    if (sim) {
        ASSERT_TRUE(sim->started()) << sim->error();
    }
    testsupport::TempDir dir("memcheck");
    ASSERT_TRUE(dir.ok());
    const std::string log = dir.file("memcheck.log");

    const ProcessResult r = runRow(row, memcheck(log, true), {});
    const std::string text = readFile(log);
    ASSERT_FALSE(r.timedOut || r.signaled) << testsupport::describe(r);
    EXPECT_EQ(r.status, row.status) << testsupport::describe(r) << text;
    EXPECT_NE(text.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << text;

    // The driver suppression: unused (the driver was still reachable, or
    // never created), or used once for one block of a driver's size:
    // "used_suppression: 1 voltset-driver-never-deleted FILE:LINE suppressed: N bytes in 1 blocks".
    const size_t at = text.find(" voltset-driver-never-deleted ");
    if (at != std::string::npos) {
        const size_t start = text.rfind("used_suppression:", at);
        ASSERT_NE(start, std::string::npos) << text;
        std::istringstream line(text.substr(start, text.find('\n', at) - start));
        std::string label, count, name, where, suppressed, bytes, unit, in, blocks;
        line >> label >> count >> name >> where >> suppressed >> bytes >> unit >> in >> blocks;
        EXPECT_EQ(count, "1") << text;
        EXPECT_EQ(bytes, std::to_string(driverSize(row))) << text;
        EXPECT_EQ(blocks, "1") << text;
    }
    expectDelivered(row, sim.get());
}

INSTANTIATE_TEST_SUITE_P(Rows, Memcheck, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// simdac under valgrind, through a wrapper so that SimdacProcess starts it
// (the pid stays that of the wrapper, which valgrind replaces).
TEST(MemcheckSimdac, HandlesABurstOfFramesClean)
{
    DACTEST_REQUIRE_ISOLATION();
    testsupport::TempDir dir("memcheck");
    ASSERT_TRUE(dir.ok());
    const std::string log = dir.file("simdac.log");
    const std::string wrapper = dir.file("simdac");
    {
        std::ofstream script(wrapper);
        script << "#!/bin/sh\nexec";
        for (const std::string& a : memcheck(log, false)) {
            script << " '" << a << "'";
        }
        script << " '" << kSimdac << "' \"$@\"\n";
    }
    ASSERT_EQ(chmod(wrapper.c_str(), 0755), 0);

    testsupport::SimdacOptions opts;
    opts.binary = wrapper;
    opts.readyTimeoutMs = 60000;
    testsupport::SimdacProcess sim(opts);
    ASSERT_TRUE(sim.started()) << sim.error();

    // Every kind of word: the five commands on every address, unused codes,
    // and refused ones (high bits set, or a plain kill without a word).
    std::mt19937 gen(4242);
    std::vector<uint32_t> words;
    dacmodel::DacModel model;
    dacmodel::Tally tally;
    for (int i = 0; i < 2000; ++i) {
        uint32_t word = gen() & 0x00FFFFFFu;
        if (i % 250 == 7) {
            word |= 0x01000000u << (i % 8);
        }
        words.push_back(word);
        tally.record(model.apply(word).outcome);
        ASSERT_TRUE(sim.send(word, 60000));
        if (i % 500 == 3) {
            ASSERT_EQ(kill(sim.pid(), SIGRTMIN), 0);
            tally.record(dacmodel::Outcome::Rejected);
        }
    }
    testsupport::State state;
    ASSERT_TRUE(sim.waitState(
        [&](const testsupport::State& s) { return s.accepted == tally.accepted && s.rejected == tally.rejected; },
        120000, &state))
        << sim.stateJson();
    const ProcessResult r = sim.stop(60000);
    const std::string text = readFile(log);
    EXPECT_EQ(r.status, 0) << testsupport::describe(r).substr(0, 4000) << text;
    EXPECT_NE(text.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << text;
    EXPECT_NE(text.find("in use at exit: 0 bytes in 0 blocks"), std::string::npos) << text;

    ASSERT_TRUE(sim.readState(state));
    EXPECT_EQ(state.noop, tally.noop);
    for (unsigned c = 0; c < 8; ++c) {
        EXPECT_EQ(state.channels[c].input, model.channel(c).input) << c;
        EXPECT_EQ(state.channels[c].dac, model.channel(c).dac) << c;
        EXPECT_EQ(state.channels[c].powered, model.channel(c).powered) << c;
    }
}

// ---- LeakSanitizer (sanitized build) -------------------------------------------

// "    #<index> 0x<address> in <function>[ (]...": the frame's function is
// `function` itself, not one whose name merely begins with it.
bool frameIs(const std::string& line, int index, const std::string& function)
{
    const std::string head = "    #" + std::to_string(index) + " 0x";
    const size_t in = line.find(" in ");
    if (line.compare(0, head.size(), head) != 0 || in == std::string::npos
        || line.compare(in + 4, function.size(), function) != 0) {
        return false;
    }
    const size_t end = in + 4 + function.size();
    return end == line.size() || line[end] == ' ' || line[end] == '(';
}

class LeakReport : public Memcheck {};

TEST_P(LeakReport, NamesOnlyTheDriver)
{
    const Row& row = GetParam();
    // The exit status of a report, whichever run-time's options carry it.
    const char* outerAsan = std::getenv("ASAN_OPTIONS");
    const char* outerUbsan = std::getenv("UBSAN_OPTIONS");
    const std::string asan = std::string(outerAsan != nullptr ? outerAsan : "") + ":detect_leaks=1:exitcode=86";
    const std::string ubsan = "UBSAN_OPTIONS=" + std::string(outerUbsan != nullptr ? outerUbsan : "") + ":exitcode=86";

    // Without the suppression: no report, or one naming the driver alone.
    {
        const auto sim = simulatorFor(row);
        if (sim) {
            ASSERT_TRUE(sim->started()) << sim->error();
        }
        const ProcessResult r = runRow(row, {}, {"ASAN_OPTIONS=" + asan, ubsan, "LSAN_OPTIONS=print_suppressions=0"});
        ASSERT_FALSE(r.timedOut || r.signaled) << testsupport::describe(r);
        const size_t report = r.err.find("ERROR: LeakSanitizer: detected memory leaks");
        if (report == std::string::npos) {
            EXPECT_EQ(r.status, row.status) << testsupport::describe(r);
        } else {
            EXPECT_EQ(r.status, 86) << testsupport::describe(r);
            const std::string n = std::to_string(driverSize(row));
            const std::vector<std::string> lines = linesOf(r.err.substr(report));
            // One leaked object: the driver, allocated by operator new in main.
            size_t leaks = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i].find(" leak of ") == std::string::npos) {
                    continue;
                }
                ++leaks;
                EXPECT_EQ(lines[i], "Direct leak of " + n + " byte(s) in 1 object(s) allocated from:") << r.err;
                ASSERT_LT(i + 2, lines.size()) << r.err;
                EXPECT_TRUE(frameIs(lines[i + 1], 0, "operator new")) << r.err;
                EXPECT_TRUE(frameIs(lines[i + 2], 1, "main")) << r.err;
                EXPECT_NE(lines[i + 2].find("voltset/voltset.cpp:"), std::string::npos) << r.err;
            }
            EXPECT_EQ(leaks, 1u) << r.err;
            EXPECT_NE(r.err.find("\nSUMMARY: AddressSanitizer: " + n + " byte(s) leaked in 1 allocation(s).\n"),
                std::string::npos)
                << r.err;
        }
        expectDelivered(row, sim.get());
    }
    // With it: the program's own status and nothing from the sanitizer.
    {
        const auto sim = simulatorFor(row);
        if (sim) {
            ASSERT_TRUE(sim->started()) << sim->error();
        }
        const ProcessResult r = runRow(row, {},
            {"ASAN_OPTIONS=" + asan, ubsan, "LSAN_OPTIONS=suppressions=" + kLsanSupp + ":print_suppressions=0"});
        EXPECT_EQ(r.status, row.status) << testsupport::describe(r);
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        expectDelivered(row, sim.get());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LeakReport, ::testing::ValuesIn(kRows),
    [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
