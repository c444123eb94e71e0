// SPDX-License-Identifier: GPL-3.0-or-later
// What the virtual board shows beyond the table: the wire decoded by an
// independent decoder (sigrok-cli), the read-back as it really is (SDO
// echoes earlier frames), the faults of programs that skip spi_begin or
// use another SPI mode, and the launcher's own command line and statuses.
#include "VcdTrace.h"
#include "BoardTable.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

using vboardtest::Args;
using vboardtest::BoardRun;
using vboardtest::VirtualBoard;

// "CE0 MOSI 30 80 00 MISO 00 30 80 ..." -> "00 30 80"
std::string misoOf(const std::string& logLine)
{
    const size_t at = logLine.find(" MISO ");
    return at == std::string::npos ? "?" : logLine.substr(at + 6, 8);
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// ---- sigrok-cli reads the same bytes ---------------------------------------

// Three runs on one VCD, each continuing the time line of the one before;
// the decoder finds the frames in order, and the bytes read back.
TEST(VirtualBoardWire, SigrokDecodesTheSameBytes)
{
    VBOARD_REQUIRE_SUPPORT();
    if (!vboardtest::haveSigrok()) {
        GTEST_SKIP() << "sigrok-cli is not installed (scripts/install-deps.sh installs it)";
    }
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const Args runs[] = {{"-c", "3", "-n", "0", "-d", "0x8000"},
                         {"-c", "2", "-n", "15", "-d", "0x1234"},
                         {"-c", "4", "-n", "7"}};
    std::string miso;
    for (const Args& run : runs) {
        const BoardRun r = b.voltset(run);
        ASSERT_EQ(r.result.status, 0) << r.describe();
        ASSERT_EQ(r.log.size(), 1u) << r.describe();
        miso += (miso.empty() ? "" : " ") + misoOf(r.log[0]);
    }
    EXPECT_EQ(vboardtest::sigrokBytes(b.vcdPath(), "mosi-data"), "30 80 00 2f 12 34 47 00 00");
    EXPECT_EQ(vboardtest::sigrokBytes(b.vcdPath(), "miso-data"), miso);
    EXPECT_EQ(miso, "00 00 00 00 30 80 00 2f 12");

    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    EXPECT_EQ(vcdtrace::assertions(trace, "CE0").size(), 3u);
    for (size_t i = 1; i < trace.changes.size(); ++i) {
        ASSERT_LE(trace.changes[i - 1].time, trace.changes[i].time) << i;
    }
}

// ---- read-back ----------------------------------------------------------------

// SDO is the shift register's last bit: each frame reads back the bits
// shifted in 32 clocks earlier, the tail of the frame before and the one
// before that. sendFrame compares them with the frame: they differ, the
// operation returns -1, and voltset still exits 0.
TEST(VirtualBoardWire, ReadBackEchoesEarlierFrames)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const struct {
        Args args;
        const char* line; // the log line up to the clock rate
    } runs[] = {
        {{"-c", "3", "-n", "0", "-d", "0x8000"}, "CE0 MOSI 30 80 00 MISO 00 00 00"},
        {{"-c", "2", "-n", "15", "-d", "0x1234"}, "CE0 MOSI 2f 12 34 MISO 00 30 80"},
        {{"-c", "4", "-n", "1"}, "CE0 MOSI 41 00 00 MISO 00 2f 12"},
        {{"-c", "0", "-n", "0", "-d", "0"}, "CE0 MOSI 00 00 00 MISO 34 41 00"},
        {{"-c", "0", "-n", "0", "-d", "0"}, "CE0 MOSI 00 00 00 MISO 00 00 00"}, // a match
    };
    for (const auto& run : runs) {
        const BoardRun r = b.voltset(run.args);
        EXPECT_EQ(r.result.status, 0) << r.describe();
        ASSERT_EQ(r.log.size(), 1u) << r.describe();
        EXPECT_EQ(r.log[0].substr(0, std::string(run.line).size()), run.line);
    }
    // The register persists between runs, as in the chip.
    EXPECT_EQ(nlohmann::json::parse(b.stateText()).value("shift_register", 1u), 0u);
}

TEST(VirtualBoardWire, MisoWiringOptions)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const Args send = {"-c", "3", "-n", "0", "-d", "0x8000"};
    ASSERT_EQ(b.voltset(send).result.status, 0);
    const struct {
        const char* wiring;
        const char* miso;
    } rows[] = {{"none", "00 00 00"}, {"mosi", "30 80 00"}, {"sdo", "00 30 80"}};
    for (const auto& row : rows) {
        const BoardRun r = b.voltset(send, {"--miso", row.wiring});
        EXPECT_EQ(r.result.status, 0) << r.describe();
        ASSERT_EQ(r.log.size(), 1u) << r.describe();
        EXPECT_EQ(misoOf(r.log[0]), row.miso) << row.wiring;
    }
}

// ---- faults of other programs ---------------------------------------------

struct ProbeRow {
    std::string name;
    Args args;             // of spiprobe
    std::string logPart;   // found in the one log line
    unsigned ce0Clocks;    // clocks of the one CE0 assertion, 0 = none
    bool silentWire;       // no line moved at all
    bool sclkIdleLow;
    int64_t executed;      // word the converter executed, -1 none
    std::string program = "spiprobe";
};

VBOARD_TABLE(ProbeOnVirtualBoard, ProbeRow);

TEST_P(ProbeOnVirtualBoard, TheConverterExecutesWhatReachedIt)
{
    const ProbeRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    Args program = {row.program};
    program.insert(program.end(), row.args.begin(), row.args.end());
    const BoardRun r = b.run({"--state", b.statePath(), "--vcd", b.vcdPath()}, program);
    EXPECT_EQ(r.result.status, 0) << r.describe();
    ASSERT_EQ(r.log.size(), 1u) << r.describe();
    EXPECT_NE(r.log[0].find(row.logPart), std::string::npos) << r.log[0];

    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    const auto ce0 = vcdtrace::assertions(trace, "CE0");
    ASSERT_EQ(ce0.size(), row.ce0Clocks ? 1u : 0u);
    if (row.ce0Clocks) {
        EXPECT_EQ(ce0[0].sclkIdleLow, row.sclkIdleLow);
        EXPECT_EQ(ce0[0].clocks, row.ce0Clocks);
    }
    EXPECT_EQ(trace.changes.empty(), row.silentWire);
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state["accepted"].get<int>(), row.executed >= 0 ? 1 : 0);
    if (row.executed >= 0) {
        EXPECT_EQ(state["shift_register"].get<int64_t>() & 0xFFFFFF, row.executed);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Faults, ProbeOnVirtualBoard, ::testing::Values(
    // Without spi_begin the pins are plain inputs: nothing reaches the wire.
    ProbeRow{"no_spi_begin", {"--no-begin", "30", "80", "00"}, "rien sur le fil : GPIO 7 8 9 10 11 pas en ALT0", 0, true, true, -1},
    ProbeRow{"mode0", {"30", "80", "00"}, "MISO 00 00 00 mode 0", 24, false, true, 0x308000},
    // Mode 1 changes MOSI on the rising edge the converter samples: it
    // latches the bit before, so it gets the frame shifted right by one.
    ProbeRow{"mode1_shifted", {"--mode", "1", "61", "00", "02"}, "CNA : mot 0x308001 WRITE_TO_AND_UPDATE_N voie A valeur 32769", 24, false, true, 0x308001},
    ProbeRow{"mode1_shifted_noop", {"--mode", "1", "30", "80", "00"}, "CNA : mot 0x184000, sans effet", 24, false, true, 0x184000},
    // Mode 2 changes MOSI on that rising edge too, but from the bit just
    // sampled to the next: the converter still latches the right one.
    // Mode 3 changes it on the falling edge. Both arrive intact.
    ProbeRow{"mode2", {"--mode", "2", "30", "80", "00"}, "CNA : mot 0x308000 WRITE_TO_AND_UPDATE_N", 24, false, false, 0x308000},
    ProbeRow{"mode3", {"--mode", "3", "30", "80", "00"}, "CNA : mot 0x308000 WRITE_TO_AND_UPDATE_N", 24, false, false, 0x308000},
    // CE1 has nothing behind it; MISO reads 0.
    ProbeRow{"ce1", {"--cs", "1", "30", "80", "00"}, "CE1 MOSI 30 80 00 MISO 00 00 00 mode 0", 0, false, true, -1},
    // A stripped program that exports nothing: the bcm2835 library's root
    // check is still recognised (the first geteuid after the device tree).
    ProbeRow{"bcm2835_init_not_exported", {"30", "80", "00"}, "CNA : mot 0x308000", 24, false, true, 0x308000, "spiprobe-hidden"},
    // Four bytes: the converter executes the last 24 bits it received.
    ProbeRow{"four_bytes", {"ff", "30", "80", "00"}, "CNA : mot 0x308000 après 32 fronts WRITE_TO_AND_UPDATE_N", 32, false, true, 0x308000}),
    ::vboardtest::RowName());
// clang-format on

// ---- the launcher -----------------------------------------------------------

struct LaunchRow {
    std::string name;
    Args options;
    Args program;
    int status;
    std::string out;
    std::string errPart; // found in standard error ("" = empty)
    std::string stateText = ""; // written to the state file first ("" = none)
    bool asUser = false;        // vboard run as nobody when the tests run as root
    std::string stateAfter = ""; // found in the state file once vboard has ended
};

VBOARD_TABLE(Launcher, LaunchRow);

TEST_P(Launcher, StatusAndMessages)
{
    const LaunchRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    if (!row.stateText.empty()) {
        writeFile(b.statePath(), row.stateText);
    }
    writeFile(b.work() + "/not-executable", "#!/bin/sh\n");
    // The start of an ARM executable (ELF32, e_machine 40), which binfmt_misc
    // could hand to qemu-arm, out of the emulation's reach.
    std::string arm("\x7f" "ELF\x01\x01\x01", 7);
    arm.resize(52, '\0');
    arm[16] = 2;  // ET_EXEC
    arm[18] = 40; // EM_ARM
    writeFile(b.work() + "/arm-program", arm);
    chmod((b.work() + "/arm-program").c_str(), 0755);
    // A program one may run but not read.
    writeFile(b.work() + "/unreadable", testsupport::readFile("/bin/true"));
    chmod((b.work() + "/unreadable").c_str(), 0111);
    Args options;
    for (const std::string& o : row.options) {
        options.push_back(o == "STATE" ? b.statePath() : o);
    }
    const BoardRun r = b.run(options, row.program, row.asUser && geteuid() == 0);
    EXPECT_EQ(r.result.status, row.status) << r.describe();
    EXPECT_EQ(r.result.out, row.out) << r.describe();
    if (row.errPart.empty()) {
        EXPECT_EQ(r.result.err, "") << r.describe();
    } else {
        EXPECT_NE(r.result.err.find(row.errPart), std::string::npos) << r.describe();
    }
    if (!row.stateText.empty()) {
        EXPECT_EQ(b.stateText(), row.stateText); // a refused file is left alone
    }
    if (!row.stateAfter.empty()) {
        EXPECT_NE(b.stateText().find(row.stateAfter), std::string::npos) << b.stateText();
    }
}

const std::string kUsageStart = "usage : vboard [--state FICHIER]";

// A state file of a fresh converter, with `counts` first in the object.
std::string stateWith(const std::string& counts)
{
    std::string text = "{" + counts + "\"channels\": [";
    for (int i = 0; i < 8; ++i) {
        text += std::string(i ? ", " : "") + "{\"input\": 0, \"dac\": 0, \"powered\": true}";
    }
    return text + "]}";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, Launcher, ::testing::Values(
    LaunchRow{"program_status", {}, {"sh", "-c", "exit 7"}, 7, "", ""},
    LaunchRow{"killed_by_signal", {}, {"sh", "-c", "kill -TERM $$"}, 128 + 15, "", ""},
    LaunchRow{"not_found", {}, {"/no/such/program"}, 127, "", "vboard: /no/such/program : "},
    LaunchRow{"not_executable", {}, {"./not-executable"}, 126, "", "vboard: ./not-executable : "},
    LaunchRow{"options_after_program_are_its_own", {"--qu"}, {"sh", "-c", "echo \"$1\"", "x", "--quiet"}, 0, "--quiet\n", ""},
    LaunchRow{"double_dash", {"--"}, {"sh", "-c", "echo ok"}, 0, "ok\n", ""},
    // What PROGRAM starts runs on the board too: one converter for both.
    LaunchRow{"children_on_the_board", {"--state", "STATE"}, {"sh", "-c", "voltset -c 3 -n 0 -d 0x8000 >/dev/null; voltset -c 4 -n 1 >/dev/null"}, 0, "", "MISO 00 30 80 mode 0"},
    // A child left running, its output elsewhere, sets its channel only
    // once PROGRAM has ended (the FIFO's writer gone): vboard waits for it.
    LaunchRow{"waits_for_what_program_leaves_running", {"--quiet", "--state", "STATE"}, {"sh", "-c", "mkfifo late; (read x < late; voltset -c 3 -n 0 -d 0x8000) >/dev/null 2>&1 & exec 3>late"}, 0, "", "", "", false, "\"input\": 32768"},
    LaunchRow{"static_program_refused", {}, {STATIC_PROBE_BIN}, 1, "", "programme lié statiquement"},
    // A static PIE is of type ET_DYN, without an interpreter all the same.
    LaunchRow{"static_pie_refused", {}, {STATIC_PIE_PROBE_BIN}, 1, "", "programme lié statiquement"},
    LaunchRow{"unreadable_program_refused", {}, {"./unreadable"}, 1, "", "vboard: ./unreadable : programme illisible", "", true},
    LaunchRow{"foreign_program_refused", {}, {"./arm-program"}, 1, "", "vboard: ./arm-program : programme pour une autre architecture que x86_64"},
    LaunchRow{"no_program", {"--quiet"}, {}, 1, "", "vboard: programme manquant\n" + kUsageStart},
    LaunchRow{"unknown_option", {"--frobnicate"}, {"true"}, 1, "", "vboard: option inconnue ou ambiguë : --frobnicate"},
    LaunchRow{"missing_argument", {"--state"}, {}, 1, "", "vboard: argument manquant pour --state"},
    LaunchRow{"unknown_short_option_named", {"-xy"}, {"true"}, 1, "", "vboard: option inconnue ou ambiguë : -x\n"},
    LaunchRow{"argument_to_a_flag_named", {"--quiet=1"}, {"true"}, 1, "", "vboard: option inconnue ou ambiguë : --quiet\n"},
    LaunchRow{"bad_miso", {"--miso", "sdi"}, {"true"}, 1, "", "vboard: --miso : sdo, none ou mosi attendu"},
    LaunchRow{"bad_soc", {"--soc", "bcm2711"}, {"true"}, 1, "", "vboard: --soc : bcm2835 ou bcm2712 attendu, pas « bcm2711 »\n" + kUsageStart},
    LaunchRow{"spidev_fail_zero", {"--spidev-fail", "0"}, {"true"}, 1, "", "vboard: --spidev-fail : entier positif attendu, pas « 0 »"},
    LaunchRow{"spidev_fail_not_a_number", {"--spidev-fail=2x"}, {"true"}, 1, "", "vboard: --spidev-fail : entier positif attendu, pas « 2x »"},
    LaunchRow{"spidev_fail_negative", {"--spidev-fail", "-1"}, {"true"}, 1, "", "vboard: --spidev-fail : entier positif attendu, pas « -1 »"},
    LaunchRow{"spidev_fail_too_large", {"--spidev-fail", "99999999999999999999"}, {"true"}, 1, "", "vboard: --spidev-fail : entier positif attendu"},
    LaunchRow{"malformed_state", {"--state", "STATE"}, {"sh", "-c", "echo ran"}, 1, "", "vboard: fichier d'état", "{\"channels\": ["},
    LaunchRow{"state_with_bad_channel", {"--state", "STATE"}, {"sh", "-c", "echo ran"}, 1, "", "voie A", "{\"channels\": [1,2,3,4,5,6,7,8]}"},
    // Counts beyond what the counters hold (one more frame would wrap).
    LaunchRow{"state_count_beyond_range", {"--state", "STATE"}, {"sh", "-c", "echo ran"}, 1, "", "champ \"accepted\" : entier de 0 à 9223372036854775807 attendu", stateWith("\"accepted\": 18446744073709551615, ")},
    LaunchRow{"state_noop_beyond_range", {"--state", "STATE"}, {"sh", "-c", "echo ran"}, 1, "", "champ \"noop\"", stateWith("\"noop\": 9223372036854775808, ")},
    LaunchRow{"state_counts_at_range", {"--state", "STATE"}, {"sh", "-c", "echo ran"}, 0, "ran\n", "", stateWith("\"accepted\": 9223372036854775807, \"rejected\": 9223372036854775807, ")},
    // Refused by its size, before it is read.
    LaunchRow{"state_oversized", {"--state", "STATE"}, {"sh", "-c", "echo ran"}, 1, "", "plus de 65536 octets, ce n'est pas un fichier d'état", std::string(70000, ' ') + stateWith("")},
    // Spoilt after the launcher read it: the board's own message quotes
    // the path, control bytes escaped.
    LaunchRow{"state_spoilt_later_named_escaped", {"--quiet", "--state", "st\x1b.json"}, {"sh", "-c", "echo junk >\"$1\"; voltset -c 1 -n 0 >/dev/null", "sh", "st\x1b.json"}, 0, "", "st\\x1b.json : "},
    LaunchRow{"state_is_a_folder", {"--state", "/"}, {"sh", "-c", "echo ran"}, 1, "", "ce n'est pas un fichier ordinaire"},
    LaunchRow{"vcd_cannot_be_opened", {"--vcd", "/no/such/folder/w.vcd"}, {"sh", "-c", "echo ran"}, 1, "", "vboard: impossible d'ouvrir le fichier VCD /no/such/folder/w.vcd"}),
    ::vboardtest::RowName());
// clang-format on

// The loader would only warn about a preloaded library it cannot load and
// run PROGRAM on the real /dev/mem: vboard checks that it loads first.
TEST(LauncherLibrary, AnUnloadableLibraryStopsBeforeProgram)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    writeFile(b.emulationLibrary(), "not a shared object\n");
    const BoardRun r = b.run({}, {"sh", "-c", "echo ran"});
    EXPECT_EQ(r.result.status, 1) << r.describe();
    EXPECT_EQ(r.result.out, "") << r.describe();
    EXPECT_NE(r.result.err.find("vboard: bibliothèque d'émulation inutilisable : "), std::string::npos)
        << r.describe();
}

// A link to the state file stays a link: the file it leads to is replaced,
// as simdac does.
TEST(LauncherState, ALinkStaysAndItsFileIsReplaced)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_EQ(b.voltset({"-c", "3", "-n", "0", "-d", "0x8000"}).result.status, 0);
    const std::string link = b.work() + "/link.json";
    ASSERT_EQ(symlink(b.statePath().c_str(), link.c_str()), 0);
    const BoardRun r = b.run({"--quiet", "--state", link}, {"voltset", "-c", "3", "-n", "1", "-d", "0x4000"});
    EXPECT_EQ(r.result.status, 0) << r.describe();
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state["channels"][0].value("dac", 0), 32768);
    EXPECT_EQ(state["channels"][1].value("dac", 0), 16384);

    // A link that leads nowhere is refused before PROGRAM starts.
    const std::string dangling = b.work() + "/dangling.json";
    ASSERT_EQ(symlink((b.work() + "/nowhere.json").c_str(), dangling.c_str()), 0);
    const BoardRun refused = b.run({"--state", dangling}, {"sh", "-c", "echo ran"});
    EXPECT_EQ(refused.result.status, 1) << refused.describe();
    EXPECT_EQ(refused.result.out, "") << refused.describe();
    EXPECT_NE(refused.result.err.find("vboard: fichier d'état refusé : lien " + dangling + " : "), std::string::npos)
        << refused.describe();
}

TEST(LauncherHelp, UsageOnStandardOutput)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const BoardRun r = b.run({"--help"}, {});
    EXPECT_EQ(r.result.status, 0);
    EXPECT_EQ(r.result.out.substr(0, kUsageStart.size()), kUsageStart);
    EXPECT_EQ(r.result.err, "");
}

} // namespace
