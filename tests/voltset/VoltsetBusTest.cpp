// voltset from the outside, on the hardware path: the test build on the
// bcm2835 stand-in (whose log shows every bus call and frame), and the real
// build run unprivileged, where SPI0 cannot be started.
#include "Expected.h"

#include <testsupport/InstalledCopy.h>
#include <testsupport/Process.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace ex = voltset_expected;
using Args = std::vector<std::string>;

const std::string kTestBus = VOLTSET_TESTBUS_BIN;

// ---- the stand-in bus ------------------------------------------------------

// What the bus saw: no call at all, the set-up alone, the set-up with a
// refused spi_begin, or the set-up and one frame.
enum class Bus { None, SetUpOnly, SpiRefused, Frame };

// Standard error: empty, exactly `err`, or the option parser's own
// diagnostic (its wording is the platform's, so only non-empty).
enum class Err { Empty, Exact, Diagnostic };

struct BusRow {
    std::string name;
    Args args;
    int status;
    std::string out;
    Err errKind;
    std::string err;
    Bus bus;
    uint32_t frame = 0;
    uint32_t readBack = 0;
    std::vector<std::string> env = {};
    std::string argv0 = kTestBus;
};

std::ostream& operator<<(std::ostream& os, const BusRow& row)
{
    return os << row.name;
}

BusRow sends(std::string name, Args args, int cmd, int ch, std::string value, uint32_t frame)
{
    return BusRow{std::move(name), std::move(args), 0, ex::trace(cmd, ch, value),
                  Err::Empty, "", Bus::Frame, frame, frame};
}

// Ends while the options are read: status 1 and no bus call.
BusRow optionError(std::string name, Args args, std::string out, Err errKind = Err::Empty,
                   std::string err = "")
{
    return BusRow{std::move(name), std::move(args), 1, std::move(out), errKind, std::move(err),
                  Bus::None};
}

BusRow usageError(std::string name, Args args, Err errKind, std::string err = "")
{
    return optionError(std::move(name), std::move(args), ex::usage(kTestBus), errKind,
                       std::move(err));
}

BusRow unknownCommand(std::string name, Args args)
{
    return BusRow{std::move(name), std::move(args), 1, ex::kUnknownCommand, Err::Empty, "",
                  Bus::SetUpOnly};
}

BusRow withEnv(BusRow row, std::vector<std::string> env)
{
    row.env = std::move(env);
    return row;
}

std::string hex3(uint32_t word)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x", (word >> 16) & 0xFF, (word >> 8) & 0xFF,
                  word & 0xFF);
    return text;
}

std::string expectedLog(const BusRow& row)
{
    const std::string setUp = "bcm2835_init -> 1\n"
                              "bcm2835_spi_begin -> 1\n"
                              "bcm2835_spi_chipSelect cs=0\n"
                              "bcm2835_spi_setChipSelectPolarity cs=0 active=0\n"
                              "bcm2835_spi_setDataMode mode=0\n";
    switch (row.bus) {
    case Bus::None:
        return "";
    case Bus::SpiRefused:
        return "bcm2835_init -> 1\nbcm2835_spi_begin -> 0\n";
    case Bus::SetUpOnly:
        return setUp;
    case Bus::Frame: {
        char frame[32];
        std::snprintf(frame, sizeof frame, "frame 0x%06x cs=0 bits=24\n", row.frame);
        return setUp + "bcm2835_spi_transfernb tx=" + hex3(row.frame) + " rx=" + hex3(row.readBack)
            + " len=3\n" + frame;
    }
    }
    return "?";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string dirName(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

class VoltsetOnBus : public ::testing::TestWithParam<BusRow> {};

TEST_P(VoltsetOnBus, PrintsExitsAndDrivesTheBusAsExpected)
{
    const BusRow& row = GetParam();
    testsupport::TempDir dir("voltset-bus");
    ASSERT_TRUE(dir.ok());
    const std::string log = dir.file("bus.log");

    // Defaults first, so that nothing set outside the test leaks in.
    std::map<std::string, std::string> vars = {
        {"FAKEBUS_MISO", "loopback"}, {"FAKEBUS_SPI_BEGIN", "ok"}, {"FAKEBUS_LOG", log}};
    for (const std::string& e : row.env) {
        vars[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    }
    testsupport::RunOptions opts;
    for (const auto& v : vars) {
        opts.env.push_back(v.first + "=" + v.second);
    }
    opts.pathPrepend = dirName(kTestBus);
    opts.timeoutMs = 10000;

    Args argv = {row.argv0};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const testsupport::ProcessResult r = testsupport::run(argv, opts);
    const std::string seen = testsupport::describe(r);

    ASSERT_FALSE(r.timedOut || r.signaled) << seen;
    EXPECT_EQ(r.status, row.status) << seen;
    EXPECT_EQ(r.out, row.out) << seen;
    switch (row.errKind) {
    case Err::Empty:
        EXPECT_EQ(r.err, "") << seen;
        break;
    case Err::Exact:
        EXPECT_EQ(r.err, row.err) << seen;
        break;
    case Err::Diagnostic:
        EXPECT_NE(r.err, "") << seen;
        break;
    }
    EXPECT_EQ(readFile(log), expectedLog(row));
}

const std::string v8000 = "32768 (0x8000) -> 2.50004 V";
const std::string vZero = "0 (0) -> 0       V";
const std::string vFull = "65535 (0xffff) -> 5       V";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, VoltsetOnBus, ::testing::Values(
    // One frame per run, for each command.
    sends("c3_n0_d0x8000", {"-c", "3", "-n", "0", "-d", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("c0_n15_d100", {"-c", "0", "-n", "15", "-d", "100"}, 0, 15, "100 (0x64) -> 0.00762951V", 0x0F0064),
    sends("c1_n7_data_ignored", {"-c", "1", "-n", "7", "-d", "1234"}, 1, 7, "", 0x170000),
    sends("c2_n15_d0x1234", {"-c", "2", "-n", "15", "-d", "0x1234"}, 2, 15, "4660 (0x1234) -> 0.355535V", 0x2F1234),
    sends("c4_n15", {"-c", "4", "-n", "15", "-d", "5"}, 4, 15, "", 0x4F0000),
    sends("c0_n6_d1", {"-c", "0", "-n", "6", "-d", "1"}, 0, 6, "1 (0x1) -> 7.62951e-05V", 0x060001),
    // Without -d the data commands send 0.
    sends("no_d_c0", {"-c", "0", "-n", "0"}, 0, 0, vZero, 0x000000),
    sends("no_d_c2", {"-c", "2", "-n", "15"}, 2, 15, vZero, 0x2F0000),
    sends("no_d_c3", {"-c", "3", "-n", "7"}, 3, 7, vZero, 0x370000),
    // Data conversion: only the low 16 bits go out.
    sends("d_70000", {"-c", "0", "-n", "1", "-d", "70000"}, 0, 1, "4464 (0x1170) -> 0.340581V", 0x011170),
    sends("d_minus1", {"-c", "0", "-n", "0", "-d", "-1"}, 0, 0, vFull, 0x00FFFF),
    sends("d_65536", {"-c", "0", "-n", "0", "-d", "65536"}, 0, 0, vZero, 0x000000),
    sends("d_hex_20000", {"-c", "0", "-n", "0", "-d", "0x20000"}, 0, 0, vZero, 0x000000),
    sends("d_hex_minus1", {"-c", "0", "-n", "0", "-d", "0x-1"}, 0, 0, vFull, 0x00FFFF),
    sends("d_int32_max", {"-c", "0", "-n", "0", "-d", "2147483647"}, 0, 0, vFull, 0x00FFFF),
    sends("d_int32_min", {"-c", "0", "-n", "0", "-d", "-2147483648"}, 0, 0, vZero, 0x000000),
    sends("d_upper_X_is_decimal", {"-c", "0", "-n", "0", "-d", "0X10"}, 0, 0, vZero, 0x000000),
    sends("d_blank_before_0x_is_decimal", {"-c", "0", "-n", "0", "-d", " 0x10"}, 0, 0, vZero, 0x000000),
    sends("d_trailing_junk", {"-c", "0", "-n", "0", "-d", "12abc"}, 0, 0, "12 (0xc) -> 0.000915541V", 0x00000C),
    sends("d_second_prefix", {"-c", "0", "-n", "0", "-d", "0x0x10"}, 0, 0, "16 (0x10) -> 0.00122072V", 0x000010),
    sends("d_0", {"-c", "3", "-n", "0", "-d", "0"}, 3, 0, vZero, 0x300000),
    sends("d_0x0", {"-c", "3", "-n", "0", "-d", "0x0"}, 3, 0, vZero, 0x300000),
    optionError("d_2147483648", {"-c", "0", "-n", "0", "-d", "2147483648"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_minus2147483649", {"-c", "0", "-n", "0", "-d", "-2147483649"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_0x80000000", {"-c", "0", "-n", "0", "-d", "0x80000000"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_4294967296", {"-c", "0", "-n", "0", "-d", "4294967296"}, "", Err::Exact, ex::kOutOfRange),
    optionError("d_0x_alone", {"-c", "0", "-n", "0", "-d", "0x"}, "", Err::Exact, ex::kNoDigits),
    optionError("d_abc", {"-c", "0", "-n", "0", "-d", "abc"}, "", Err::Exact, ex::kNoDigits),
    optionError("d_empty", {"-c", "0", "-n", "0", "-d", ""}, "", Err::Exact, ex::kNoDigits),
    optionError("d_minus_alone", {"-c", "0", "-n", "0", "-d", "-"}, "", Err::Exact, ex::kNoDigits),
    optionError("d_junk_with_c1", {"-c", "1", "-n", "2", "-d", "junk"}, "", Err::Exact, ex::kNoDigits),
    // Channel numbers: checked as they come, before any driver exists.
    optionError("n_8", {"-c", "3", "-n", "8"}, ex::kInvalidDac),
    optionError("n_16", {"-c", "3", "-n", "16"}, ex::kInvalidDac),
    optionError("n_minus1", {"-c", "3", "-n", "-1"}, ex::kInvalidDac),
    optionError("n_4294967296", {"-c", "3", "-n", "4294967296"}, ex::kInvalidDac),
    optionError("n_4294967297", {"-c", "3", "-n", "4294967297"}, ex::kInvalidDac),
    optionError("n_minus4294967296", {"-c", "3", "-n", "-4294967296"}, ex::kInvalidDac),
    sends("n_abc_is_0", {"-c", "1", "-n", "abc"}, 1, 0, "", 0x100000),
    sends("n_3_9_is_3", {"-c", "1", "-n", "3.9"}, 1, 3, "", 0x130000),
    sends("n_0x5_is_0", {"-c", "1", "-n", "0x5"}, 1, 0, "", 0x100000),
    // Command numbers: checked only once the driver is set up.
    unknownCommand("c_15", {"-c", "15", "-n", "0"}),
    unknownCommand("c_5", {"-c", "5", "-n", "0"}),
    unknownCommand("c_minus1", {"-c", "-1", "-n", "0"}),
    unknownCommand("c_4294967296", {"-c", "4294967296", "-n", "0"}),
    unknownCommand("c_4294967299", {"-c", "4294967299", "-n", "0"}),
    sends("c_abc_is_0", {"-c", "abc", "-n", "0", "-d", "0x8000"}, 0, 0, v8000, 0x008000),
    // Usage text and parser problems.
    usageError("help", {"--help"}, Err::Empty),
    usageError("help_abbreviated", {"--h"}, Err::Empty),
    usageError("help_after_options", {"-c", "3", "-n", "0", "--help"}, Err::Empty),
    usageError("h_is_unknown", {"-h"}, Err::Diagnostic),
    usageError("unknown_then_bad_dac", {"-x", "-n", "9"}, Err::Diagnostic),
    optionError("bad_dac_then_unknown", {"-n", "9", "-x"}, ex::kInvalidDac),
    usageError("missing_argument", {"-n", "0", "-c"}, Err::Diagnostic),
    usageError("argument_to_simulator", {"--simulator=1", "-c", "3", "-n", "0"}, Err::Diagnostic),
    usageError("missing_c", {"-n", "0", "-d", "1"}, Err::Exact, "Option manquante : -c\n"),
    usageError("missing_n", {"-c", "3", "-d", "1"}, Err::Exact, "Option manquante : -n\n"),
    usageError("missing_both", {}, Err::Exact, "Option manquante : -c\n"),
    optionError("first_fault_decides", {"-c", "3", "-d", "abc", "-n", "8"}, "", Err::Exact, ex::kNoDigits),
    // Option syntax.
    sends("attached", {"-c3", "-n0", "-d0x8000"}, 3, 0, v8000, 0x308000),
    sends("long_equals", {"--cmd=3", "--numdac=0", "--data=0x8000"}, 3, 0, v8000, 0x308000),
    sends("long_words", {"--cmd", "3", "--numdac", "0", "--data", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("abbreviations", {"--c", "3", "--n", "0", "--d", "0x8000"}, 3, 0, v8000, 0x308000),
    sends("words_ignored", {"foo", "-c", "3", "bar", "-n", "0", "-d", "0x8000", "baz"}, 3, 0, v8000, 0x308000),
    sends("double_dash_ends_options", {"-c", "3", "-n", "0", "--", "-d", "0x8000", "-n", "9", "-x"}, 3, 0, vZero, 0x300000),
    sends("later_options_win", {"-c", "4", "-c", "0", "-n", "2", "-n", "3", "-d", "9", "-d", "3"}, 0, 3, "3 (0x3) -> 0.000228885V", 0x030003),
    optionError("later_bad_dac_fails", {"-c", "3", "-n", "3", "-n", "9"}, ex::kInvalidDac),
    // The program name in the usage text is argv[0] as typed.
    [] {
        BusRow row = usageError("usage_names_argv0", {"--help"}, Err::Empty);
        row.argv0 = "voltset-testbus";
        row.out = ex::usage("voltset-testbus");
        return row;
    }(),
    // A read-back that differs: the operation fails, the program still ends with 0.
    [] {
        BusRow row = withEnv(sends("read_back_differs", {"-c", "3", "-n", "0", "-d", "0x8000"}, 3, 0, v8000, 0x308000),
                             {"FAKEBUS_MISO=flip:1:0x01"});
        row.readBack = 0x308100;
        return row;
    }(),
    // SPI0 out of reach: the driver's message, 255, no trace, and the
    // command is never looked at.
    withEnv(BusRow{"spi_refused", {"-c", "3", "-n", "0", "-d", "0x8000"}, 255, ex::kSpiMessage, Err::Empty, "", Bus::SpiRefused},
            {"FAKEBUS_SPI_BEGIN=fail"}),
    withEnv(BusRow{"spi_refused_before_unknown_command", {"-c", "15", "-n", "0"}, 255, ex::kSpiMessage, Err::Empty, "", Bus::SpiRefused},
            {"FAKEBUS_SPI_BEGIN=fail"})),
    [](const ::testing::TestParamInfo<BusRow>& info) { return info.param.name; });
// clang-format on

// ---- the real program, unprivileged ----------------------------------------

class RealVoltsetUnprivileged : public ::testing::TestWithParam<Args> {};

TEST_P(RealVoltsetUnprivileged, EndsWithTheSpiMessageAndStatus255)
{
    testsupport::InstalledCopy copy(VOLTSET_BIN, DACDRIVE_LIB, VOLTSET_BINDIR, VOLTSET_LIBDIR);
    ASSERT_TRUE(copy.ok()) << copy.root();

    testsupport::RunOptions opts;
    opts.unprivileged = true; // never reach /dev/mem as root
    opts.cwd = copy.root();
    Args argv = {copy.program()};
    argv.insert(argv.end(), GetParam().begin(), GetParam().end());
    const testsupport::ProcessResult r = testsupport::run(argv, opts);

    // The bcm2835 library may add a diagnostic of its own on stderr.
    EXPECT_EQ(r.status, 255) << testsupport::describe(r);
    EXPECT_FALSE(r.signaled) << testsupport::describe(r);
    EXPECT_EQ(r.out, ex::kSpiMessage) << testsupport::describe(r);
}

INSTANTIATE_TEST_SUITE_P(Args, RealVoltsetUnprivileged,
                         ::testing::Values(Args{"-c", "3", "-n", "0", "-d", "0x8000"},
                                           Args{"--cmd", "1", "--numdac", "15"},
                                           Args{"-c", "15", "-n", "0"}));

} // namespace
