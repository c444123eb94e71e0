// SPDX-License-Identifier: GPL-3.0-or-later
// voltset from the outside, on the hardware path: the test build on the
// bcm2835 stand-in (whose log shows every bus call and frame), and the real
// build run unprivileged, where SPI0 cannot be started.
#include "DeviceExpected.h"
#include "HardwarePathRows.h"
#include "StandInBusLog.h"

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
using hwpath::Args;

const std::string kTestBus = VOLTSET_TESTBUS_BIN;

// ---- the stand-in bus ------------------------------------------------------

using hwpath::Bus;
using hwpath::Err;
using BusRow = hwpath::Row;

// A row of the stand-in alone, run as the test build.
BusRow withArgv0(BusRow row)
{
    row.argv0 = kTestBus;
    return row;
}

BusRow withEnv(BusRow row, std::vector<std::string> env)
{
    row.env = std::move(env);
    return row;
}

std::string expectedLog(const BusRow& row)
{
    switch (row.bus) {
    case Bus::None:
        return "";
    case Bus::SpiRefused:
        return "bcm2835_init -> 1\nbcm2835_spi_begin -> 0\n";
    case Bus::SetUpOnly:
        return standin::kSetUp;
    case Bus::Frame:
        return standin::kSetUp + standin::transfer(row.frame, row.readBack);
    }
    return "?";
}

using testsupport::readFile;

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

    testsupport::RunOptions opts;
    opts.env = standin::environment(log, row.env);
    opts.pathPrepend = dirName(kTestBus);
    opts.timeoutMs = 10000;

    Args argv = {row.argv0};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    const testsupport::ProcessResult r = testsupport::run(argv, opts);
    const std::string seen = testsupport::describe(r);

    ASSERT_FALSE(r.timedOut || r.signaled) << seen;
    hwpath::expectProgramResult(row, r.status, r.out, r.err, seen);
    EXPECT_EQ(readFile(log), expectedLog(row));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(StandIn, VoltsetOnBus, ::testing::Values(
    // The calls of the set-up and of one frame, in order.
    withArgv0(hwpath::sends("c3_n0_d0x8000", {"-c", "3", "-n", "0", "-d", "0x8000"}, 3, 0, hwpath::v8000, 0x308000)),
    // The program name in the usage text is argv[0] as typed.
    [] {
        BusRow row = hwpath::optionError("usage_names_argv0", {"--help"}, "");
        row.argv0 = "voltset-testbus";
        row.out = ex::usage("voltset-testbus");
        return row;
    }(),
    // A read-back that differs: the operation fails, the program still ends with 0.
    [] {
        BusRow row = withEnv(withArgv0(hwpath::sends("read_back_differs", {"-c", "3", "-n", "0", "-d", "0x8000"}, 3, 0, hwpath::v8000, 0x308000)),
                             {"FAKEBUS_MISO=flip:1:0x01"});
        row.readBack = 0x308100;
        return row;
    }(),
    // SPI0 out of reach: the driver's message, 255, no trace, and the
    // command is never looked at.
    withEnv(withArgv0(BusRow{"spi_refused", {"-c", "3", "-n", "0", "-d", "0x8000"}, 255, ex::kSpiMessage, Err::Empty, "", Bus::SpiRefused}),
            {"FAKEBUS_SPI_BEGIN=fail"}),
    withEnv(withArgv0(BusRow{"spi_refused_before_unknown_command", {"-c", "15", "-n", "0"}, 255, ex::kSpiMessage, Err::Empty, "", Bus::SpiRefused}),
            {"FAKEBUS_SPI_BEGIN=fail"})),
    [](const ::testing::TestParamInfo<BusRow>& info) { return info.param.name; });
// clang-format on

// The kernel's SPI device on the command line: every refusal ends with
// status 1 before any driver exists, so the bus is never touched; the
// shortened long names keep the meaning they had before --speed and
// --device existed.
BusRow refusedOption(std::string name, Args args, std::string message)
{
    return withArgv0(hwpath::optionError(std::move(name), std::move(args), "", Err::Exact, message + "\n"));
}

const std::string kBadSpeed = " » (un entier de 1 à 50000000 Hz)";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Device, VoltsetOnBus, ::testing::Values(
    refusedOption("device_with_simulator", {"--device", "/dev/null", "-s", "-c", "3", "-n", "0"}, "--device et -s s'excluent"),
    refusedOption("simulator_with_device", {"-s", "-c", "3", "-n", "0", "--device=/dev/null"}, "--device et -s s'excluent"),
    refusedOption("speed_without_device", {"--speed", "1000000", "-c", "3", "-n", "0"}, "--speed ne va qu'avec --device"),
    refusedOption("speed_without_device_with_simulator", {"-s", "--speed", "1000000", "-c", "3", "-n", "0"}, "--speed ne va qu'avec --device"),
    refusedOption("speed_zero", {"--device", "/dev/null", "--speed", "0", "-c", "3", "-n", "0"}, "vitesse invalide : « 0" + kBadSpeed),
    refusedOption("speed_above_limit", {"--device", "/dev/null", "--speed", "50000001", "-c", "3", "-n", "0"}, "vitesse invalide : « 50000001" + kBadSpeed),
    refusedOption("speed_huge", {"--device", "/dev/null", "--speed", "99999999999999999999", "-c", "3", "-n", "0"}, "vitesse invalide : « 99999999999999999999" + kBadSpeed),
    refusedOption("speed_with_unit", {"--device", "/dev/null", "--speed", "1MHz", "-c", "3", "-n", "0"}, "vitesse invalide : « 1MHz" + kBadSpeed),
    refusedOption("speed_sign", {"--device", "/dev/null", "--speed=+1000", "-c", "3", "-n", "0"}, "vitesse invalide : « +1000" + kBadSpeed),
    refusedOption("speed_hex", {"--device", "/dev/null", "--speed=0x100", "-c", "3", "-n", "0"}, "vitesse invalide : « 0x100" + kBadSpeed),
    refusedOption("speed_empty", {"--device", "/dev/null", "--speed=", "-c", "3", "-n", "0"}, "vitesse invalide : «" + std::string(" ") + kBadSpeed),
    // An empty path is an option error, as in voltseq, before any set-up.
    refusedOption("device_empty", {"--device", "", "-c", "3", "-n", "0"}, "--device demande un chemin non vide"),
    refusedOption("device_empty_joined_with_simulator", {"--device=", "-s", "-c", "3", "-n", "0"}, "--device demande un chemin non vide"),
    // Missing values: the option parser's diagnostic and the usage text.
    withArgv0(hwpath::optionError("device_without_value", {"-c", "3", "-n", "0", "--device"}, ex::usage(kTestBus), Err::Diagnostic)),
    withArgv0(hwpath::optionError("speed_without_value", {"-c", "3", "-n", "0", "--device", "/dev/null", "--speed"}, ex::usage(kTestBus), Err::Diagnostic)),
    // No short letters.
    withArgv0(hwpath::optionError("no_short_device", {"-D", "/dev/null", "-c", "3", "-n", "0"}, ex::usage(kTestBus), Err::Diagnostic)),
    // Shortened long names.
    refusedOption("abbrev_s_is_simulator", {"--s", "--device", "/dev/null", "-c", "3", "-n", "0"}, "--device et -s s'excluent"),
    refusedOption("abbrev_si_is_simulator", {"--si", "--de", "/dev/null", "-c", "3", "-n", "0"}, "--device et -s s'excluent"),
    refusedOption("abbrev_sp_is_speed", {"--sp", "1000", "-c", "3", "-n", "0"}, "--speed ne va qu'avec --device"),
    withArgv0(hwpath::sends("abbrev_d_is_data", {"-c", "0", "-n", "0", "--d", "0x8000"}, 0, 0, hwpath::v8000, 0x008000)),
    withArgv0(hwpath::sends("abbrev_d_joined_is_data", {"-c", "0", "-n", "0", "--d=0x8000"}, 0, 0, hwpath::v8000, 0x008000)),
    withArgv0(hwpath::sends("abbrev_da_is_data", {"-c", "0", "-n", "0", "--da", "0x8000"}, 0, 0, hwpath::v8000, 0x008000)),
    withArgv0(BusRow{"abbrev_de_is_device", {"--de", "/nonexistent/spidev0.0", "-c", "3", "-n", "0"}, 255,
                     device_expected::missing("/nonexistent/spidev0.0"), Err::Empty, "", Bus::None})),
    [](const ::testing::TestParamInfo<BusRow>& info) { return info.param.name; });
// clang-format on

#if !VBOARD_SUPPORTED
// Where the virtual board cannot run (see tests/vboard), the whole table
// runs here instead.
INSTANTIATE_TEST_SUITE_P(Table, VoltsetOnBus, ::testing::ValuesIn(hwpath::rows(kTestBus)),
                         [](const ::testing::TestParamInfo<BusRow>& info) { return info.param.name; });
#endif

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

// The kernel's SPI device that cannot be set up, opened by an ordinary
// user: the driver's message naming the file, the cause and the hint,
// status 255, no trace.
class RealVoltsetDeviceSetUp : public ::testing::TestWithParam<device_expected::SetUpRow> {};

TEST_P(RealVoltsetDeviceSetUp, EndsWithTheDevicesMessageAndStatus255)
{
    const device_expected::SetUpRow& row = GetParam();
    testsupport::InstalledCopy copy(VOLTSET_BIN, DACDRIVE_LIB, VOLTSET_BINDIR, VOLTSET_LIBDIR);
    ASSERT_TRUE(copy.ok()) << copy.root();
    const std::string device = copy.root() + "/spidev0.0";
    ASSERT_TRUE(device_expected::makeFile(row, device)) << device;
    const std::string missing = device_expected::kernelAnswerMissing(row, device);
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }

    testsupport::RunOptions opts;
    opts.unprivileged = true;
    opts.cwd = copy.root();
    for (const Args& args : {Args{"--device", device, "-c", "3", "-n", "0", "-d", "0x8000"},
                             Args{"-c", "15", "-n", "0", "--speed", "31250000", "--device", device}}) {
        Args argv = {copy.program()};
        argv.insert(argv.end(), args.begin(), args.end());
        const testsupport::ProcessResult r = testsupport::run(argv, opts);
        EXPECT_EQ(r.status, 255) << testsupport::describe(r);
        EXPECT_EQ(r.out, row.message(device)) << testsupport::describe(r);
        EXPECT_EQ(r.err, "") << testsupport::describe(r);
    }
    // The regular file is only read from: the driver never writes to it.
    if (row.make == device_expected::Make::RegularFile) {
        EXPECT_EQ(readFile(device), "not a device\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, RealVoltsetDeviceSetUp, ::testing::ValuesIn(device_expected::setUpRows()),
                         [](const ::testing::TestParamInfo<device_expected::SetUpRow>& info) {
                             return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Args, RealVoltsetUnprivileged,
                         ::testing::Values(Args{"-c", "3", "-n", "0", "-d", "0x8000"},
                                           Args{"--cmd", "1", "--numdac", "15"},
                                           Args{"-c", "15", "-n", "0"}));

} // namespace
