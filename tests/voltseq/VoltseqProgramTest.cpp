// SPDX-License-Identifier: GPL-3.0-or-later
// voltseq from the outside where no simulator is needed: the command line,
// the checking of sources with --dry-run (exact FILE:LINE messages), the
// hardware path on the bcm2835 stand-in (one set-up for the whole sequence,
// one transfer per command), and the real build run unprivileged.
#include "DeviceExpected.h"
#include "StandInBusLog.h"
#include "VoltseqTest.h"

#include <testsupport/InstalledCopy.h>
#include <testsupport/Process.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace voltseq_test;

// The tests below start whole programs and compare exit status, standard output and standard error
// with the exact text expected. The command line, the dry runs and the plain unprivileged runs use
// kVoltseq; where bus calls matter, this second program is started through runOnBus and the log of
// its calls is compared as well. The path comes from the build.
const std::string kTestBus = VOLTSEQ_TESTBUS_BIN;

// Runs `argv` with standard input read from `input` (a path; "" for
// /dev/null), through the shell's redirection.
testsupport::ProcessResult runWithInput(const Args& argv, const std::string& input,
                                        testsupport::RunOptions opts = {})
{
    // The word after the script becomes $0, the input path $1, and shift leaves the program and
    // its arguments in "$@". As the path is passed as an argument and not pasted into the script,
    // blanks in it do no harm. With exec the shell is replaced, so the status seen is the
    // program's own.
    Args sh = {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh",
               input.empty() ? "/dev/null" : input};
    sh.insert(sh.end(), argv.begin(), argv.end());
    return testsupport::run(sh, opts);
}

using testsupport::readFile;

// ---- command line ----------------------------------------------------------

struct CliRow {
    // Besides naming the test, it steers the comparison: a name that begins with "help" has its
    // output checked against the usage lines and not against out.
    std::string name;
    Args args;
    int status;
    // The complete standard output. The help rows leave it empty, and it is not looked at for
    // them.
    std::string out;
    std::string err;
};

// Prints a row as its name in GoogleTest's messages, in place of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CliRow& row)
{
    return os << row.name;
}

// Follows a refusal of the command line itself. Errors about a source, such as a missing file or a
// bad line, come without it.
const std::string kTryHelp = "Essayez « voltseq --help » pour plus d'informations.\n";
// Standard input can be read once, so it cannot be played again. The refusal holds when no file is
// named, when "-" stands among files, for an endless --repeat=0, and even in a dry run.
const std::string kNoRepeatedStdin = "l'entrée standard ne se répète pas : --repeat veut des FICHIERs";

// The closing line of a dry run on standard error. It counts commands and not waits: two commands
// among four waits give 2. When a bad file is found beforehand, this line does not appear at all.
std::string checked(uint64_t n, bool stopped = false)
{
    return std::string("voltseq: ") + (stopped ? "arrêt avant la fin ; " : "")
        + "commandes vérifiées : " + std::to_string(n) + "\n";
}

// A row for a command line that must be turned down: status 1, nothing on standard output, then
// the message and the hint on standard error.
CliRow refused(std::string name, Args args, std::string message)
{
    return CliRow{std::move(name), std::move(args), 1, "", "voltseq: " + message + "\n" + kTryHelp};
}

class VoltseqCommandLine : public ::testing::TestWithParam<CliRow> {};

TEST_P(VoltseqCommandLine, AnswersAndExits)
{
    const CliRow& row = GetParam();
    Args argv = {kVoltseq};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    // Standard input is /dev/null, so a row whose options are accepted, such as "-s" alone, finds
    // the end of its input at once and finishes with no command sent, instead of waiting for a
    // terminal.
    const testsupport::ProcessResult r = runWithInput(argv, "");
    EXPECT_EQ(r.status, row.status) << testsupport::describe(r);
    // rfind with position 0 can match at the start and nowhere else, so this asks whether the name
    // begins with "help".
    if (row.name.rfind("help", 0) == 0) {
        // Just the opening usage lines are pinned down. The help text after them may change
        // without touching this test.
        EXPECT_EQ(r.out.rfind("usage : voltseq [-s|--simulator] [-r|--rate HZ] [--repeat N] [--realtime]\n"
                              "                [--speed HZ] [--dry-run] [FICHIER...]\n"
                              "        voltseq --device CHEMIN [--speed HZ] [-r|--rate HZ] [--repeat N]\n"
                              "                [--realtime] [--dry-run] [FICHIER...]\n",
                              0),
                  0u)
            << r.out;
    } else {
        EXPECT_EQ(r.out, row.out);
    }
    // Checked for the help rows too: help goes to standard output and leaves standard error empty.
    EXPECT_EQ(r.err, row.err);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, VoltseqCommandLine, ::testing::Values(
    CliRow{"help_long", {"--help"}, 0, "", ""},
    CliRow{"help_short", {"-h", "-s"}, 0, "", ""},
    CliRow{"help_abbreviated", {"--he"}, 0, "", ""},
    CliRow{"version", {"--version"}, 0, "voltseq 1.0.0\n", ""},
    // Nothing to read: nothing sent, no driver.
    CliRow{"empty_input", {"-s"}, 0, "", sq::summary(0)},
    refused("unknown_short", {"-x"}, "option inconnue ou mal employée : -x"),
    refused("unknown_in_group", {"-sx"}, "option inconnue ou mal employée : -x"),
    refused("unknown_long", {"--fast", "-s"}, "option inconnue ou mal employée : --fast"),
    refused("argument_to_flag", {"--dry-run=1"}, "option inconnue ou mal employée : --dry-run"),
    refused("argument_to_simulator", {"--sim=1"}, "option inconnue ou mal employée : --sim"),
    refused("rate_missing", {"--rate"}, "l'option --rate demande un argument"),
    refused("r_missing", {"-sr"}, "l'option -r demande un argument"),
    refused("rate_zero", {"-r", "0"}, "fréquence invalide : « 0 » (de 0.001 à 1000000 Hz, trois décimales au plus)"),
    refused("rate_sign", {"--rate=+5"}, "fréquence invalide : « +5 » (de 0.001 à 1000000 Hz, trois décimales au plus)"),
    refused("rate_junk", {"-r10Hz"}, "fréquence invalide : « 10Hz » (de 0.001 à 1000000 Hz, trois décimales au plus)"),
    // The kernel's SPI device and its clock.
    refused("device_with_simulator", {"--device", "/dev/null", "-s"}, "--device et -s s'excluent"),
    refused("speed_with_simulator", {"-s", "--speed=1000"}, "--speed et -s s'excluent"),
    refused("device_missing", {"--device"}, "l'option --device demande un argument"),
    refused("device_empty", {"--device="}, "--device demande un chemin non vide"),
    refused("speed_missing", {"--speed"}, "l'option --speed demande un argument"),
    refused("speed_zero", {"--device", "/dev/null", "--speed", "0"}, "vitesse invalide : « 0 » (un entier de 1 à 50000000 Hz)"),
    refused("speed_above_limit", {"--speed", "50000001"}, "vitesse invalide : « 50000001 » (un entier de 1 à 50000000 Hz)"),
    refused("speed_with_unit", {"--speed", "1MHz"}, "vitesse invalide : « 1MHz » (un entier de 1 à 50000000 Hz)"),
    refused("speed_sign", {"--speed=+5"}, "vitesse invalide : « +5 » (un entier de 1 à 50000000 Hz)"),
    // Shortened long names keep their meaning: --s is --simulator and --d
    // --dry-run, though --speed and --device start the same way.
    refused("abbrev_s_is_simulator", {"--s", "--device", "x"}, "--device et -s s'excluent"),
    refused("abbrev_si_is_simulator", {"--si", "--device", "x"}, "--device et -s s'excluent"),
    CliRow{"abbrev_d_is_dry_run", {"--d"}, 0, "", "voltseq: commandes vérifiées : 0\n"},
    CliRow{"abbrev_dr_is_dry_run", {"--dr"}, 0, "", "voltseq: commandes vérifiées : 0\n"},
    refused("abbrev_sp_is_speed", {"--sp", "0"}, "vitesse invalide : « 0 » (un entier de 1 à 50000000 Hz)"),
    refused("abbrev_de_is_device", {"--de="}, "--device demande un chemin non vide"),
    refused("abbrev_d_takes_no_argument", {"--d=1"}, "option inconnue ou mal employée : --d"),
    // --repeat, --realtime and --speed, and the abbreviations that kept
    // their meaning (--r, --s) or became ambiguous (--re).
    CliRow{"r_stays_rate", {"--r", "5", "--dry-run"}, 0, "", checked(0)},
    CliRow{"r_glued_stays_rate", {"--r=5", "--dry-run"}, 0, "", checked(0)},
    CliRow{"s_stays_simulator", {"--s"}, 0, "", sq::summary(0)},
    refused("re_ambiguous", {"--re", "1"}, "option inconnue ou mal employée : --re"),
    refused("repeat_stdin", {"--rep", "2", "--dry-run"}, kNoRepeatedStdin),
    refused("repeat_stdin_among_files", {"--repeat=0", "/dev/null", "-"}, kNoRepeatedStdin),
    refused("repeat_missing", {"--repeat"}, "l'option --repeat demande un argument"),
    refused("repeat_sign", {"--repeat", "-1"}, "nombre de passes invalide : « -1 » (0 pour sans fin, ou de 1 à 4294967295)"),
    refused("repeat_huge", {"--repeat", "4294967296"}, "nombre de passes invalide : « 4294967296 » (0 pour sans fin, ou de 1 à 4294967295)"),
    refused("realtime_takes_nothing", {"--rea=1"}, "option inconnue ou mal employée : --rea"),
    refused("speed_below_spi0", {"--speed=3814"}, "vitesse trop basse pour SPI0 : « 3814 » (au moins 3815 Hz, le diviseur 65536)")),
    [](const ::testing::TestParamInfo<CliRow>& info) { return info.param.name; });
// clang-format on

// ---- checking sources with --dry-run ---------------------------------------

struct Source {
    std::string name;    // file name in the test's folder; "-" for standard input,
                         // "missing" for none, "." for the folder itself
    std::string content;
};

// A dry run: the sources to create and name on the command line, in that order, and what the
// program must answer. The order matters, because commands are listed source by source.
struct DryRow {
    std::string name;
    std::vector<Source> sources;
    int status;
    std::string out; // "@" stands for the test's folder
    std::string err;
};

std::ostream& operator<<(std::ostream& os, const DryRow& row)
{
    return os << row.name;
}

// Puts the folder's real path, known just when the test runs, in place of the "@" of the expected
// texts.
std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    // The search goes on after the text just put in, so a replacement that itself contains `what`
    // is not replaced again: with a folder "/tmp/a@b" the loop still ends. `what` must not be
    // empty, as an empty string is found at each position.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

class VoltseqDryRun : public ::testing::TestWithParam<DryRow> {};

TEST_P(VoltseqDryRun, ChecksEveryLine)
{
    const DryRow& row = GetParam();
    testsupport::TempDir dir("voltseq-dry");
    ASSERT_TRUE(dir.ok());
    Args argv = {kVoltseq, "--dry-run"};
    std::string input;
    for (const Source& s : row.sources) {
        if (s.name == "-") {
            // The content goes to a file which the shell redirects. There is one input path for
            // the whole run, so a row can have a single "-" source; a second would overwrite the
            // first.
            input = dir.file("stdin");
            ASSERT_TRUE(sq::writeFile(input, s.content));
            argv.push_back("-");
        } else {
            // "missing" is named on the command line without being created, and "." already
            // exists, so neither is written.
            if (s.name != "missing" && s.name != ".") {
                ASSERT_TRUE(sq::writeFile(dir.file(s.name), s.content));
            }
            // A folder is passed by its own path: opening one for reading succeeds on Linux and
            // the read fails, which is how the row gets "Is a directory".
            argv.push_back(s.name == "." ? dir.path() : dir.file(s.name));
        }
    }
    const testsupport::ProcessResult r = runWithInput(argv, input);
    EXPECT_EQ(r.status, row.status) << testsupport::describe(r);
    // Both streams are compared in full, so an extra line fails the test as surely as a missing
    // one.
    EXPECT_EQ(r.out, replaceAll(row.out, "@", dir.path()));
    EXPECT_EQ(r.err, replaceAll(row.err, "@", dir.path()));
}

const std::string kMixed = "# a ramp on A\n"
                           "3 0 0\r\n"
                           "\n"
                           "   # indented comment\n"
                           "3\t0 0x8000 # half scale\n"
                           "1 7\n"
                           "2 15 2.5V\n"
                           "4 15"; // no final line feed

// The line numbers count blanks and comments too. The frame is the command shifted by 20 bits, the
// channel by 16, then the data: 3, 0 and 32768 give 0x308000. Commands 1 and 4 show "-" and send
// zero data bits, as in 0x170000.
const std::string kMixedOut = "@/a:2: commande 3 voie 0 donnée 0 trame 0x300000\n"
                              "@/a:5: commande 3 voie 0 donnée 32768 trame 0x308000\n"
                              "@/a:6: commande 1 voie 7 donnée - trame 0x170000\n"
                              "@/a:7: commande 2 voie 15 donnée 32768 trame 0x2f8000\n"
                              "@/a:8: commande 4 voie 15 donnée - trame 0x4f0000\n";

// Good lines (1 and 5) stand between the bad ones, to show that checking goes on after an error
// and that a good line does not hide the errors around it.
const std::string kBad = "3 0 1\n"
                         "3 8 1\n"
                         "0 0 65536\n"
                         "1 0 1\n"
                         "3 0 1\n"
                         "2 0\n";

// One message for each bad line, in file order. With a file, a single bad line holds everything
// back: standard output stays empty, even for the good lines and for a good file named earlier.
const std::string kBadErr = "@/b:2: voie invalide : « 8 » (0 à 7, ou 15 pour toutes)\n"
                            "@/b:3: donnée hors limites : « 65536 » (0 à 65535, 0x0 à 0xffff, ou 0V à 5V)\n"
                            "@/b:4: donnée refusée : la commande 1 n'en prend pas (« 1 »)\n"
                            "@/b:6: donnée manquante pour la commande 2\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, VoltseqDryRun, ::testing::Values(
    DryRow{"comments_blanks_crlf_last_line", {{"a", kMixed}}, 0, kMixedOut, checked(5)},
    DryRow{"empty_file", {{"e", ""}}, 0, "", checked(0)},
    DryRow{"every_bad_line_reported", {{"b", kBad}}, 1, "", kBadErr},
    // Files are all checked before anything goes out.
    DryRow{"bad_second_file", {{"a", kMixed}, {"b", kBad}}, 1, "", kBadErr},
    DryRow{"bad_file_after_stdin", {{"-", "3 0 1\n"}, {"b", kBad}}, 1, "", kBadErr},
    DryRow{"missing_file", {{"a", kMixed}, {"missing", ""}}, 1, "", "voltseq: @/missing : No such file or directory\n"},
    DryRow{"folder", {{".", ""}}, 1, "", "voltseq: @ : Is a directory\n"},
    // Standard input, as it comes: what precedes a bad line goes out.
    DryRow{"stdin", {{"-", "3 0 5V\n# c\n4 1\n"}}, 0,
           "(entrée standard):1: commande 3 voie 0 donnée 65535 trame 0x30ffff\n"
           "(entrée standard):3: commande 4 voie 1 donnée - trame 0x410000\n", checked(2)},
    DryRow{"stdin_bad_line", {{"-", "3 0 1\n1 2\n0 0 +1\n3 0 2\n"}}, 1,
           "(entrée standard):1: commande 3 voie 0 donnée 1 trame 0x300001\n"
           "(entrée standard):2: commande 1 voie 2 donnée - trame 0x120000\n",
           "(entrée standard):3: donnée invalide : « +1 » (0 à 65535, 0x0 à 0xffff, ou 0V à 5V comme 2.5V)\n"
           + checked(2, true)},
    // Each wait shown, exact to the nanosecond; a bad one reported like
    // any bad line.
    DryRow{"waits", {{"w", "3 0 1\nwait 10ms\nwait 0.5s # settle\n3 0 2\nwait 250us\nwait 0s\n"}}, 0,
           "@/w:1: commande 3 voie 0 donnée 1 trame 0x300001\n"
           "@/w:2: attente 0.010000000 s\n"
           "@/w:3: attente 0.500000000 s\n"
           "@/w:4: commande 3 voie 0 donnée 2 trame 0x300002\n"
           "@/w:5: attente 0.000250000 s\n"
           "@/w:6: attente 0.000000000 s\n", checked(2)},
    DryRow{"bad_wait", {{"w", "wait 1s\nwait 2\n3 0 1\nwait 3601s\n"}}, 1, "",
           "@/w:2: durée invalide : « 2 » (un nombre et son unité s, ms ou us, comme 10ms ou 0.5s)\n"
           "@/w:4: durée hors limites : « 3601s » (0 à 3600 s)\n"},
    // The longest line taken, then one byte more: refused, the rest read on.
    DryRow{"longest_line", {{"a", "#" + std::string(4095, 'x') + "\n1 1\n"}}, 0,
           "@/a:2: commande 1 voie 1 donnée - trame 0x110000\n", checked(1)},
    DryRow{"line_too_long", {{"a", "1 1\n#" + std::string(4096, 'x') + "\n1 2\n9 0\n"}}, 1, "",
           "@/a:2: ligne trop longue (plus de 4096 octets)\n@/a:4: commande invalide : « 9 » (0 à 4)\n"},
    DryRow{"stdin_line_too_long", {{"-", "1 1\n" + std::string(4097, ' ') + "\n1 2\n"}}, 1,
           "(entrée standard):1: commande 1 voie 1 donnée - trame 0x110000\n",
           "(entrée standard):2: ligne trop longue (plus de 4096 octets)\n" + checked(1, true)},
    DryRow{"files_around_stdin", {{"a", "1 1\n"}, {"-", "1 2\n"}, {"c", "1 3"}}, 0,
           "@/a:1: commande 1 voie 1 donnée - trame 0x110000\n"
           "(entrée standard):1: commande 1 voie 2 donnée - trame 0x120000\n"
           "@/c:1: commande 1 voie 3 donnée - trame 0x130000\n", checked(3)}),
    [](const ::testing::TestParamInfo<DryRow>& info) { return info.param.name; });
// clang-format on

// A line far longer than the memory the process may take: the line is
// refused, never taken for the end of its source, and what follows it is
// still read.
TEST(VoltseqLongLine, UnderAMemoryLimitIsRefusedNotTakenForTheEnd)
{
    testsupport::TempDir dir("voltseq-long");
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.file("long");
    {
        // A comment line of 160 MB, most of it a hole in the file.
        std::ofstream out(file, std::ios::binary);
        // Seeking past the end leaves a gap that reads as zero bytes, without a line feed: the
        // second line is about 167 million bytes long, more than the 100000000 bytes of address
        // space prlimit grants. The inner block closes the file, and so flushes it, before a
        // program reads it.
        out << "3 0 1\n#";
        out.seekp(160 << 20);
        out << "\n3 0 2\n3 0 3\n";
        ASSERT_TRUE(out.good());
    }
    const std::string tooLong = ":2: ligne trop longue (plus de 4096 octets)\n";
    const struct {
        const char* name;
        Args args;
        std::string input;
        std::string out, err;
    } rows[] = {
        {"file", {"--dry-run", file}, "", "", file + tooLong},
        {"stdin", {"--dry-run"}, file,
         "(entrée standard):1: commande 3 voie 0 donnée 1 trame 0x300001\n",
         "(entrée standard)" + tooLong + checked(1, true)},
        // Without --dry-run, the bad file means no driver at all.
        {"file_sent", {file}, "", "", file + tooLong},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // AddressSanitizer, and a user-mode emulator with its translation
        // buffer, reserve far more address space than any such limit: there
        // the bound alone is checked.
        Args argv = SANITIZED_BUILD || EMULATED_BUILD ? Args{kVoltseq}
                                                      : Args{"prlimit", "--as=100000000", kVoltseq};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const testsupport::ProcessResult r = runWithInput(argv, row.input);
        // An ordinary refusal is wanted, with status 1. A failed allocation that ended the program
        // would give another status.
        EXPECT_EQ(r.status, 1) << testsupport::describe(r);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

// A read error after part of a line (injected by strace into the second
// read of the source): the cut line is neither sent nor taken for the last
// one, and the error is named.
TEST(VoltseqReadError, IsNotTheEndOfTheSource)
{
    // Tries strace on a trivial program first. It may be absent, or tracing may be forbidden, as
    // in some containers; then the test is skipped and does not fail.
    if (testsupport::run({"strace", "-o", "/dev/null", "true"}).status != 0) {
        GTEST_SKIP() << "no strace that can trace here";
    }
    testsupport::TempDir dir("voltseq-eio");
    ASSERT_TRUE(dir.ok());
    const std::string file = dir.file("seq");
    // So short that the first read returns it whole; the second, which would have reported the
    // end, fails instead. The last line has no line feed on purpose: taken for complete, it would
    // be listed as a command with data 12.
    ASSERT_TRUE(sq::writeFile(file, "3 0 1\n3 0 12"));
    // On standard input the complete first line has already been listed when the error comes, and
    // the summary says the run stopped early. For a file the error comes during the check, so
    // nothing is listed and no summary follows.
    const struct {
        const char* name;
        std::string source;
        std::string out, err;
    } rows[] = {
        {"stdin", "-", "(entrée standard):1: commande 3 voie 0 donnée 1 trame 0x300001\n",
         "voltseq: (entrée standard) : Input/output error\n" + checked(1, true)},
        {"file", file, "", "voltseq: " + file + " : Input/output error\n"},
    };
    // LeakSanitizer refuses to run under a tracer: leaks are checked elsewhere.
    Args tracer = {"strace", "-o", "/dev/null", "-P", file, "-e", "trace=read", "-e", "inject=read:error=EIO:when=2"};
    if (SANITIZED_BUILD) {
        // Options already set are kept and detect_leaks=0 is added at the end, where it prevails
        // over an earlier setting. An unset variable counts as empty, since a null pointer must
        // not be made into a std::string.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // env goes in front of strace, so the changed variable is inherited by the tracer and then
        // by the program it starts.
        tracer.insert(tracer.begin(),
                      {"env", std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"});
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Args argv = tracer;
        argv.insert(argv.end(), {kVoltseq, "--dry-run", row.source});
        // The file is put on standard input in both rows. The tracer counts reads by the file's
        // path, so the same injection works whether the shell or the program opened it.
        const testsupport::ProcessResult r = runWithInput(argv, file);
        EXPECT_EQ(r.status, 1) << testsupport::describe(r);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

// ---- the stand-in bus --------------------------------------------------------

// The log of one set-up and one transfer per command; byte 1 of each
// read-back XOR-ed with `flip`.
std::string busLog(const std::vector<Cmd>& cmds, uint32_t flip = 0)
{
    // The set-up stands once at the head, whatever the number of commands: a program that set the
    // bus up again for each would not match.
    std::string log = standin::kSetUp;
    for (const Cmd& c : cmds) {
        // A frame has three bytes, the highest first, so byte 1 is bits 8 to 15. With a flip of
        // 0x01, the word 0x308000 is expected back as 0x308100; with 0 it comes back unchanged.
        log += standin::transfer(c.word(), c.word() ^ (flip << 8));
    }
    return log;
}

// What a run printed, together with what it did on the bus. An empty log is how the tests tell
// that the bus was never touched.
struct BusRun {
    testsupport::ProcessResult result;
    std::string log;
};

BusRun runOnBus(const Args& args, const std::string& input, const std::vector<std::string>& env,
                const testsupport::TempDir& dir)
{
    const std::string log = dir.file("bus.log");
    testsupport::RunOptions opts;
    opts.env = standin::environment(log, env);
    Args argv = {kTestBus};
    argv.insert(argv.end(), args.begin(), args.end());
    // The log is left empty here and read once the program has ended, when it is complete.
    BusRun run{runWithInput(argv, input, opts), ""};
    run.log = readFile(log);
    return run;
}

// One of each shape: data on a single channel, data on all channels, no data on one, no data on
// all. Their frames are 0x308000, 0x0f0064, 0x170000 and 0x4f0000.
const std::vector<Cmd> kFour = {{3, 0, 0x8000}, {0, 15, 100}, {1, 7}, {4, 15}};
// The same four commands as a source. The expectations are built from kFour and the input from
// this text, so the two must be changed together.
const std::string kFourText = "3 0 0x8000\n0 15 100\n1 7\n4 15\n";

TEST(VoltseqOnBus, OneSetUpForTheWholeSequenceAndOneTransferPerCommand)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), kFourText));
    const BusRun run = runOnBus({dir.file("seq")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.out, sq::busOutput(kFour));
    EXPECT_EQ(run.result.err, sq::busSummary(4));
    // The log is compared whole, so an additional set-up, a transfer sent twice or a change of
    // order would each show up.
    EXPECT_EQ(run.log, busLog(kFour));
}

TEST(VoltseqOnBus, ReadBacksThatDifferAreCountedAndTheRunGoesOn)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), kFourText));
    const BusRun run = runOnBus({dir.file("seq")}, "", {"FAKEBUS_MISO=flip:1:0x01"}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.out, sq::busOutput(kFour));
    // All four count as sent and also as differing, none as failed: the frames did leave. The exit
    // status therefore stays 0.
    EXPECT_EQ(run.result.err, sq::busSummary(4, 4));
    EXPECT_EQ(run.log, busLog(kFour, 0x01));
}

TEST(VoltseqOnBus, StandardInputStopsAtABadLineAfterSendingWhatCameBefore)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    // The third line has one field too many. The fourth is good, but must not go out, since the
    // order of a sequence cannot be kept once a line is lost.
    ASSERT_TRUE(sq::writeFile(dir.file("in"), "3 0 0x8000\n0 15 100\n3 0 0x8000 1\n1 7\n"));
    const BusRun run = runOnBus({}, dir.file("in"), {}, dir);
    const std::vector<Cmd> sent(kFour.begin(), kFour.begin() + 2);
    EXPECT_EQ(run.result.status, 1) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.out, sq::busOutput(sent));
    // The refusal comes first, then a summary marked as stopped early that counts the two commands
    // sent before it.
    EXPECT_EQ(run.result.err, "(entrée standard):3: champ en trop : « 1 »\n" + sq::busSummary(2, 0, true));
    EXPECT_EQ(run.log, busLog(sent));
}

TEST(VoltseqOnBus, ARateTheWireCannotCarryIsNamedOnceBeforeTheRun)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), kFourText));
    // The figures follow from the divider 65536: 250 MHz / 65536 is 3814.697 Hz, and 24 clock
    // cycles at that speed last 6.291 ms, against the 1 ms that 1000 Hz allows.
    const std::string late = "voltseq: --rate 1000 trop rapide pour le fil : une trame y dure 6.291 ms "
                             "(24 coups d'horloge à 3814.697 Hz sur SPI0, en supposant le diviseur du démarrage, "
                             "65536, faute de --speed), la période 1.000 ms ; "
                             "chaque commande prendra du retard\n";
    BusRun run = runOnBus({"-r", "1000", dir.file("seq")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    // The warning must open standard error, ahead of the other messages. What comes after it is
    // not compared in full.
    EXPECT_EQ(run.result.err.rfind(late, 0), 0u) << run.result.err;
    // Searching from position 1 skips the occurrence at the very start, so anything found would be
    // a repeat, for instance one warning for each command.
    EXPECT_EQ(run.result.err.find(late, 1), std::string::npos) << run.result.err;
    // The rate is a wish and not a condition: the commands are still sent, complete and in order.
    EXPECT_EQ(run.log, busLog(kFour));
    // A rate the wire keeps up with: no such line.
    run = runOnBus({"-r", "100", dir.file("seq")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    // At 100 Hz the period is 10 ms, longer than the 6.291 ms of a frame.
    EXPECT_EQ(run.result.err.find("trop rapide"), std::string::npos) << run.result.err;
}

TEST(VoltseqOnBus, NoBusAccessWithoutACommandOrAfterABadFile)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("comments"), "# nothing\n\n"));
    // The first line is good, so a program that sent commands while still checking would leave a
    // transfer in the log.
    ASSERT_TRUE(sq::writeFile(dir.file("bad"), "3 0 1\n9 0 1\n"));
    BusRun run = runOnBus({dir.file("comments")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.err, sq::busSummary(0));
    // With no command to send, not even the set-up is made: the bus is opened for the first
    // command and not at the start.
    EXPECT_EQ(run.log, "");
    // Nothing to play: a run without end has nothing to repeat either.
    run = runOnBus({"--repeat", "0", dir.file("comments")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.err, sq::busSummary(0));
    EXPECT_EQ(run.log, "");
    // Waits without any command are played once, not without end.
    ASSERT_TRUE(sq::writeFile(dir.file("waits"), "wait 1ms\nwait 0s\n"));
    run = runOnBus({"--repeat", "0", dir.file("waits"), dir.file("comments")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.err, sq::busSummary(0));
    EXPECT_EQ(run.log, "");
    run = runOnBus({dir.file("comments"), dir.file("bad")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 1) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.out, "");
    // The message stands alone, without a summary, because the run proper never began.
    EXPECT_EQ(run.result.err, dir.file("bad") + ":2: commande invalide : « 9 » (0 à 4)\n");
    EXPECT_EQ(run.log, "");
}

TEST(VoltseqOnBus, SpiRefusedEndsWith255AndTheDriversMessage)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), kFourText));
    // Lets bcm2835_init succeed and bcm2835_spi_begin return 0, to reach the second step of the
    // set-up failing after the first has worked.
    const BusRun run = runOnBus({dir.file("seq")}, "", {"FAKEBUS_SPI_BEGIN=fail"}, dir);
    EXPECT_EQ(run.result.status, 255) << testsupport::describe(run.result);
    // The driver's message is the whole of standard output. The trace of the first command must
    // not appear, as that command was never sent.
    EXPECT_EQ(run.result.out, ex::kSpiMessage);
    EXPECT_EQ(run.result.err,
              "voltseq: arrêt avant la fin ; SPI0 n'a pas pu être démarré (message du pilote sur la sortie standard)\n");
    // The log ends at the refused call: no setting, no transfer and no second attempt follow it.
    EXPECT_EQ(run.log, "bcm2835_init -> 1\nbcm2835_spi_begin -> 0\n");
}

TEST(VoltseqOnBus, SpeedSetsTheDividerAfterTheDriversSetUp)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), kFourText));
    // The first command of kFour, and so what the file "one" holds. A single transfer is enough to
    // place the divider in the log.
    const std::vector<Cmd> first(kFour.begin(), kFour.begin() + 1);
    ASSERT_TRUE(sq::writeFile(dir.file("one"), "3 0 0x8000\n"));
    struct Row {
        std::string speed;
        unsigned divider; // as written: 0 stands for 65536
    };
    // The divider is 250 MHz over the speed, rounded up and then up to an even number: 50000000
    // gives 5, hence 6; 999999 gives 250.0003, hence 251 and then 252. The clock is thus never
    // faster than asked.
    for (const Row& row : {Row{"1000000", 250}, Row{"50000000", 6}, Row{"40000000", 8},
                           Row{"3815", 65532}, Row{"999999", 252}}) {
        // Each round compares the complete log, so what the previous one wrote must be gone.
        unlink(dir.file("bus.log").c_str());
        const BusRun run = runOnBus({"--speed", row.speed, dir.file("one")}, "", {}, dir);
        EXPECT_EQ(run.result.status, 0) << row.speed << testsupport::describe(run.result);
        EXPECT_EQ(run.result.out, sq::busOutput(first)) << row.speed;
        std::string expected = busLog(first);
        // Inserted just after the set-up text and before the transfer: the divider has to be in
        // force when the first frame leaves.
        expected.insert(standin::kSetUp.size(),
                        "bcm2835_spi_setClockDivider divider=" + std::to_string(row.divider) + "\n");
        EXPECT_EQ(run.log, expected) << row.speed;
    }
}

TEST(VoltseqOnBus, RepeatSendsTheWholeSequenceThatManyTimesInOrder)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    // The four commands are split over two files, so that repeating must mean a, b, a, b, a, b.
    // Playing each file three times in turn would send the same frames in another order and fail.
    ASSERT_TRUE(sq::writeFile(dir.file("a"), "3 0 0x8000\n0 15 100\n"));
    ASSERT_TRUE(sq::writeFile(dir.file("b"), "wait 0s\n1 7\n4 15\n"));
    const BusRun run = runOnBus({"--repeat", "3", dir.file("a"), dir.file("b")}, "", {}, dir);
    std::vector<Cmd> thrice;
    for (int i = 0; i < 3; ++i) {
        thrice.insert(thrice.end(), kFour.begin(), kFour.end());
    }
    EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.out, sq::busOutput(thrice));
    // Three passes of four commands. The "wait 0s" at the head of the second file is not counted.
    EXPECT_EQ(run.result.err, sq::busSummary(12));
    EXPECT_EQ(run.log, busLog(thrice)); // one set-up, twelve transfers in order
}

// The times at which the bus saw each transfer, from its "at NS" lines.
std::vector<int64_t> transferTimes(const std::string& log)
{
    std::vector<int64_t> times;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        // Keeps just the lines that begin with "at "; the calls logged around them are passed
        // over.
        if (line.rfind("at ", 0) == 0) {
            // Skips the three characters of "at " and reads the nanoseconds as 64 bits. Text that
            // is no number would make std::stoll throw, and the test fail.
            times.push_back(std::stoll(line.substr(3)));
        }
    }
    return times;
}

// Waits move the deadlines of the rate, or, without one, come between the
// commands. Only the order and lower bounds (with a margin for the first
// command's own start, which an emulator makes slow) are checked: never a
// tight time.
TEST(VoltseqOnBus, WaitsAndRateShareOneTimeLine)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    // Between the third and fourth commands stand two waits, in different units, which must add
    // up: 50 ms and 50 ms make 100 ms.
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), "3 0 1\nwait 150ms\n3 0 2\n3 0 3\nwait 0.05s\nwait 50000us\n3 0 4\n"));
    ASSERT_TRUE(sq::writeFile(dir.file("lead"), "wait 100ms\n"));
    // Taken off each lower bound. If the first transfer is late by its own start-up, those after
    // it look closer to it than they are due; up to 40 ms of that is forgiven.
    constexpr int64_t kMs = 1000000, kMargin = 40 * kMs;
    struct Row {
        std::vector<std::string> args;
        std::vector<int64_t> after; // least time from the first transfer to each
    };
    // The times count from the first transfer, so the wait that leads the first pass does not
    // show. In the last row the second pass starts at 250 + 100 = 350 ms and then repeats the
    // steps 0, 150, 150, 250: 350, 500, 500, 600.
    const Row rows[] = {
        // 20 Hz, 50 ms a command: 0, 50 + 150, 250, 300 + 100.
        {{"--rate", "20"}, {0, 200 * kMs, 250 * kMs, 400 * kMs}},
        // As fast as the bus goes, the waits alone.
        {{}, {0, 150 * kMs, 150 * kMs, 250 * kMs}},
        // A file holding one wait, before the sequence: each pass begins
        // with it, counted from the start of the pass's last command.
        {{"--repeat", "2", dir.file("lead")},
         {0, 150 * kMs, 150 * kMs, 250 * kMs, 350 * kMs, 500 * kMs, 500 * kMs, 600 * kMs}},
    };
    for (const Row& row : rows) {
        unlink(dir.file("bus.log").c_str());
        std::vector<std::string> args = row.args;
        // The sequence goes last, after the options and after the file with the leading wait,
        // which has to be played before it.
        args.push_back(dir.file("seq"));
        const BusRun run = runOnBus(args, "", {"FAKEBUS_TIMES=1"}, dir);
        EXPECT_EQ(run.result.status, 0) << testsupport::describe(run.result);
        const std::vector<int64_t> t = transferTimes(run.log);
        // Must stop the test here: the loop below uses one index for both lists, and a missing or
        // extra transfer would take it out of step or out of bounds.
        ASSERT_EQ(t.size(), row.after.size()) << run.log;
        for (size_t i = 1; i < t.size(); ++i) {
            EXPECT_LE(t[i - 1], t[i]) << i;
            // No upper bound is set, because a busy machine may delay any command. A wait that was
            // skipped still shows: without the first 150 ms, the second command would fall well
            // short of 150 - 40.
            EXPECT_GE(t[i] - t[0], row.after[i] - kMargin) << i << "\n" << run.log;
        }
    }
}

TEST(VoltseqRealtime, RefusedWithoutATimeLine)
{
    testsupport::TempDir dir("voltseq-bus");
    ASSERT_TRUE(dir.ok());
    ASSERT_TRUE(sq::writeFile(dir.file("seq"), kFourText));
    // The sequence has no wait line and no --rate is given, so there are no deadlines for
    // real-time scheduling to keep.
    const BusRun run = runOnBus({"--realtime", dir.file("seq")}, "", {}, dir);
    EXPECT_EQ(run.result.status, 1) << testsupport::describe(run.result);
    EXPECT_EQ(run.result.out, "");
    EXPECT_EQ(run.result.err, "voltseq: --realtime ne sert qu'avec --rate ou des lignes wait\n");
    EXPECT_EQ(run.log, "");
}

// As an ordinary user with no real-time allowance (rtprio 0), the run is
// refused before the bus is touched, with the way to allow it.
TEST(VoltseqRealtime, RefusedWithoutPrivilegeBeforeAnyCommand)
{
    testsupport::InstalledCopy copy(kTestBus, DACDRIVE_LIB, VOLTSET_BINDIR, VOLTSET_LIBDIR);
    ASSERT_TRUE(copy.ok()) << copy.root();
    const std::string seq = copy.root() + "/seq";
    ASSERT_TRUE(sq::writeFile(seq, "3 0 1\nwait 1ms\n3 0 2\n"));
    const std::string log = copy.root() + "/bus.log";
    testsupport::RunOptions opts;
    opts.unprivileged = true;
    opts.cwd = copy.root();
    opts.env = standin::environment(log, {});
    // The two ways to have a time line: a rate, or the wait line of the file. The --speed goes
    // with the rate: at 1 MHz a frame lasts 24 µs, well within the 1 ms period, so no warning
    // about the wire joins the standard error compared below.
    for (const Args& args : {Args{"--realtime", "--rate", "1000", "--speed", "1000000", seq}, Args{"--realtime", seq}}) {
        // The limit is set in a shell which then becomes the program, as limits are inherited
        // across exec. Thanks to && the program does not run at all if the limit could not be set.
        Args argv = {"/bin/sh", "-c", "ulimit -r 0 && exec \"$@\"", "sh", copy.program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::ProcessResult r = testsupport::run(argv, opts);
        EXPECT_EQ(r.status, 1) << testsupport::describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "voltseq: --realtime refusé : SCHED_FIFO priorité 49 non permis (Operation not permitted) ; "
                         "permettez-le par « rtprio 49 » dans /etc/security/limits.conf, ou par "
                         "« setcap cap_sys_nice,cap_ipc_lock+ep voltseq »\n");
        // An empty log shows that the refusal came ahead of the set-up and not merely ahead of the
        // first transfer.
        EXPECT_EQ(readFile(log), "");
    }
}

// ---- the real program, unprivileged ------------------------------------------

TEST(RealVoltseqUnprivileged, EndsWithTheSpiMessageAndStatus255)
{
    testsupport::InstalledCopy copy(kVoltseq, DACDRIVE_LIB, VOLTSET_BINDIR, VOLTSET_LIBDIR);
    ASSERT_TRUE(copy.ok()) << copy.root();
    const std::string seq = copy.root() + "/seq";
    ASSERT_TRUE(sq::writeFile(seq, kFourText));

    testsupport::RunOptions opts;
    opts.unprivileged = true; // never reach /dev/mem as root
    opts.cwd = copy.root();
    // With and without a rate, since both ways of running the sequence must end alike when the
    // driver cannot start.
    for (const Args& args : {Args{seq}, Args{"--rate", "1000", seq}}) {
        Args argv = {copy.program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::ProcessResult r = testsupport::run(argv, opts);
        // The bcm2835 library may add a diagnostic of its own on stderr.
        EXPECT_EQ(r.status, 255) << testsupport::describe(r);
        // The program must end by itself: a crash on the way to the hardware would show here as a
        // signal.
        EXPECT_FALSE(r.signaled) << testsupport::describe(r);
        EXPECT_EQ(r.out, ex::kSpiMessage) << testsupport::describe(r);
    }
}

TEST(RealVoltseqUnprivileged, DeviceSetUpFailuresEndWithTheirMessageAndStatus255)
{
    for (const device_expected::SetUpRow& row : device_expected::setUpRows()) {
        // Names the row in the messages, as the rows share one test. An ASSERT that fails ends the
        // whole loop, so the rows after it are not run.
        SCOPED_TRACE(row.name);
        testsupport::InstalledCopy copy(kVoltseq, DACDRIVE_LIB, VOLTSET_BINDIR, VOLTSET_LIBDIR);
        ASSERT_TRUE(copy.ok()) << copy.root();
        const std::string seq = copy.root() + "/seq";
        // Lies inside the copy's own folder: makeFile puts there whatever the row calls for, and
        // no real SPI device is opened.
        const std::string device = copy.root() + "/spidev0.1";
        ASSERT_TRUE(sq::writeFile(seq, kFourText));
        ASSERT_TRUE(device_expected::makeFile(row, device)) << device;
        if (!device_expected::kernelAnswerMissing(row, device).empty()) {
            continue; // the emulator's answer, not the kernel's: the other rows still run
        }

        testsupport::RunOptions opts;
        opts.unprivileged = true;
        opts.cwd = copy.root();
        // The device is the sole cause of failure here: the sequence is the valid kFourText, so a
        // refusal of the source cannot be mistaken for that of the device.
        const testsupport::ProcessResult r =
            testsupport::run({copy.program(), "--device", device, seq}, opts);
        // Set up at the first command, before anything is printed.
        EXPECT_EQ(r.status, 255) << testsupport::describe(r);
        // The driver's message includes the path, which differs from copy to copy, so the row
        // builds it from the device given. Being compared whole, it also shows that no command was
        // traced.
        EXPECT_EQ(r.out, row.message(device)) << testsupport::describe(r);
        EXPECT_EQ(r.err, "voltseq: arrêt avant la fin ; périphérique SPI inutilisable (message du pilote sur la "
                         "sortie standard)\n")
            << testsupport::describe(r);
    }
}

} // namespace
