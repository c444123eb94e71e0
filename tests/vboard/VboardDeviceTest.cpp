// SPDX-License-Identifier: GPL-3.0-or-later
// voltset --device and voltseq --device on the board's spidev device, run
// as an ordinary user: the trace on standard output exactly, one message
// of one 3-byte transfer per command at the requested speed in mode 0 (the
// log and the wire), the converter's state, the wire decoded by sigrok-cli;
// a failing transfer; and the Pi 5 board refusing the SPI0 path.
#include "DeviceExpected.h"
#include "Expected.h"
#include "VcdTrace.h"
#include "BoardTable.h"
#include "VirtualBoard.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using vboardtest::Args;
using vboardtest::BoardRun;
using vboardtest::VirtualBoard;
namespace ex = voltset_expected;

bool asNobody()
{
    return geteuid() == 0;
}

const std::string kV8000 = "32768 (0x8000) -> 2.50004 V";

// vboard's line for one frame on spidev0.0 read back as `miso`.
std::string frameLine(const std::string& mosi, const std::string& miso, const std::string& clock,
                      const std::string& duration, const std::string& converter)
{
    return "spidev0.0 (3 octets) : CE0 MOSI " + mosi + " MISO " + miso + " mode 0, " + clock
        + ", 24 coups d'horloge en " + duration + " ; CNA : " + converter;
}

const std::string kLatch8000 = "mot 0x308000 WRITE_TO_AND_UPDATE_N voie A valeur 32768";

// Every CE0 assertion of the VCD is one frame of 24 clocks in mode 0 at
// `periodNs`; returns their bytes, MSB first, as "30 80 00 ...".
std::string framesOnTheWire(const VirtualBoard& b, uint64_t periodNs)
{
    vcdtrace::Trace trace;
    std::string error;
    EXPECT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    EXPECT_TRUE(vcdtrace::assertions(trace, "CE1").empty());
    std::string bytes;
    for (const vcdtrace::Assertion& a : vcdtrace::assertions(trace, "CE0")) {
        EXPECT_EQ(a.clocks, 24u);
        EXPECT_EQ(a.clockPeriod, periodNs);
        EXPECT_TRUE(a.sclkIdleLow);            // CPOL 0
        EXPECT_FALSE(a.mosiChangedWhileHigh);  // CPHA 0
        for (uint8_t byte : vcdtrace::bytesMsbFirst(a.mosi)) {
            char text[4];
            std::snprintf(text, sizeof text, "%02x", byte);
            bytes += (bytes.empty() ? "" : " ") + std::string(text);
        }
    }
    return bytes;
}

void expectSigrokReads(const VirtualBoard& b, const std::string& mosi)
{
    if (vboardtest::haveSigrok()) {
        EXPECT_EQ(vboardtest::sigrokBytes(b.vcdPath(), "mosi-data"), mosi);
    }
}

struct SpeedRow {
    std::string name;
    Args options; // of vboard
    Args speed;   // voltset's --speed, or nothing for its default
    std::string clock;
    std::string duration;
    uint64_t periodNs;
};

VBOARD_TABLE(VoltsetDevice, SpeedRow);

TEST_P(VoltsetDevice, LatchesTheFrameAtTheRequestedSpeed)
{
    const SpeedRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    Args options = {"--state", b.statePath(), "--vcd", b.vcdPath()};
    options.insert(options.end(), row.options.begin(), row.options.end());
    Args program = {"voltset", "--device", "/dev/spidev0.0"};
    program.insert(program.end(), row.speed.begin(), row.speed.end());
    program.insert(program.end(), {"-c", "3", "-n", "0", "-d", "0x8000"});
    const BoardRun r = b.run(options, program, asNobody());

    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, ex::trace(3, 0, kV8000)) << r.describe();
    EXPECT_EQ(r.otherErr, "") << r.describe();
    EXPECT_EQ(r.log, std::vector<std::string>{frameLine("30 80 00", "00 00 00", row.clock,
                                                        row.duration, kLatch8000)})
        << r.describe();
    EXPECT_EQ(framesOnTheWire(b, row.periodNs), "30 80 00");
    expectSigrokReads(b, "30 80 00");
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state.value("shift_register", 0u), 0x308000u);
    EXPECT_EQ(state["channels"][0].value("dac", -1), 32768);
    EXPECT_EQ(state.value("accepted", -1), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Speeds, VoltsetDevice, ::testing::Values(
    SpeedRow{"default_1MHz", {}, {}, "1 MHz (CDIV 250)", "24 µs", 1000},
    SpeedRow{"at_31M25Hz", {}, {"--speed", "31250000"}, "31.25 MHz (CDIV 8)", "768 ns", 32},
    // Even dividers of the core clock, at most the request: 2.97619 MHz.
    SpeedRow{"at_3MHz_rounded_down", {}, {"--speed", "3000000"}, "2.97619 MHz (CDIV 84)", "8.064 µs", 336},
    // The Pi 5: the RP1's 200 MHz reference.
    SpeedRow{"pi5_at_1MHz", {"--soc", "bcm2712"}, {}, "1 MHz (SCKDV 200)", "24 µs", 1000},
    SpeedRow{"pi5_at_31M25Hz", {"--soc", "bcm2712"}, {"--speed", "31250000"}, "25 MHz (SCKDV 8)", "960 ns", 40}),
    ::vboardtest::RowName());
// clang-format on

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
}

const std::string kSequence = "3 0 0x8000\n2 15 0x1234\n4 7\n";
const std::string kSequenceTrace = ex::trace(3, 0, kV8000)
    + ex::trace(2, 15, "4660 (0x1234) -> 0.355535V") + ex::trace(4, 7);

// Three commands, three messages; SDO echoes what came 32 clocks earlier,
// so every read-back differs: counted apart, no failure, and the run goes on.
TEST(VoltseqDevice, OneMessagePerCommand)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    writeFile(b.work() + "/seq.txt", kSequence);
    const BoardRun r = b.run({"--state", b.statePath(), "--vcd", b.vcdPath()},
                             {"voltseq", "--device", "/dev/spidev0.0", "--speed", "31250000", "seq.txt"},
                             asNobody());
    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, kSequenceTrace) << r.describe();
    EXPECT_EQ(r.otherErr, "voltseq: commandes envoyées : 3, relectures différentes : 3, en échec : 0\n") << r.describe();
    const std::string clock = "31.25 MHz (CDIV 8)";
    EXPECT_EQ(r.log, (std::vector<std::string>{
        frameLine("30 80 00", "00 00 00", clock, "768 ns", kLatch8000),
        frameLine("2f 12 34", "00 30 80", clock, "768 ns", "mot 0x2f1234 WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N toutes les voies valeur 4660"),
        frameLine("47 00 00", "00 2f 12", clock, "768 ns", "mot 0x470000 POWER_DOWN_N voie H")}))
        << r.describe();
    EXPECT_EQ(framesOnTheWire(b, 32), "30 80 00 2f 12 34 47 00 00");
    expectSigrokReads(b, "30 80 00 2f 12 34 47 00 00");
    const nlohmann::json state = nlohmann::json::parse(b.stateText());
    EXPECT_EQ(state.value("accepted", -1), 3);
    EXPECT_EQ(state["channels"][7].value("powered", true), false);
}

// A refused transfer: nothing reached the converter. voltset exits 1 with
// the ioctl's line; voltseq stops there, the commands after it unsent.
TEST(DeviceTransferFails, StatusOneAndTheRunStops)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string refused = "spidev0.0 : message 1 en échec (EIO, --spidev-fail), rien sur le fil";
    const BoardRun one = b.run({"--spidev-fail", "1", "--vcd", b.vcdPath()},
                               {"voltset", "--device", "/dev/spidev0.0", "-c", "3", "-n", "0", "-d", "0x8000"},
                               asNobody());
    EXPECT_EQ(one.result.status, 1) << one.describe();
    EXPECT_EQ(one.result.out, ex::trace(3, 0, kV8000)) << one.describe();
    EXPECT_EQ(one.otherErr, "SPI_IOC_MESSAGE: Input/output error\n") << one.describe();
    EXPECT_EQ(one.log, std::vector<std::string>{refused}) << one.describe();

    unlink(b.vcdPath().c_str());
    writeFile(b.work() + "/seq.txt", kSequence);
    const BoardRun seq = b.run({"--spidev-fail", "2", "--vcd", b.vcdPath()},
                               {"voltseq", "--device", "/dev/spidev0.0", "seq.txt"}, asNobody());
    EXPECT_EQ(seq.result.status, 1) << seq.describe();
    EXPECT_EQ(seq.result.out, ex::trace(3, 0, kV8000) + ex::trace(2, 15, "4660 (0x1234) -> 0.355535V"))
        << seq.describe();
    EXPECT_EQ(seq.otherErr, "SPI_IOC_MESSAGE: Input/output error\n"
                            "voltseq: arrêt avant la fin ; commandes envoyées : 1, relectures différentes : 1, en échec : 1\n")
        << seq.describe();
    ASSERT_EQ(seq.log.size(), 2u) << seq.describe();
    EXPECT_EQ(seq.log[1], "spidev0.0 : message 2 en échec (EIO, --spidev-fail), rien sur le fil");
    EXPECT_EQ(framesOnTheWire(b, 1000), "30 80 00");
}

// Any other path is the machine's own, on the board too: the requests on
// it reach the real file (a regular file's ENOTTY), and the set-up fails
// as without the board, with nothing on the wire.
class DeviceSetUpOnTheBoard : public ::testing::TestWithParam<device_expected::SetUpRow> {};

TEST_P(DeviceSetUpOnTheBoard, FailsAsWithoutTheBoard)
{
    VBOARD_REQUIRE_SUPPORT();
    const device_expected::SetUpRow& row = GetParam();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string device = b.work() + "/spidev0.0";
    ASSERT_TRUE(device_expected::makeFile(row, device)) << device;
    const BoardRun r = b.run({"--vcd", b.vcdPath()},
                             {"voltset", "--device", device, "-c", "3", "-n", "0", "-d", "0x8000"}, asNobody());
    EXPECT_EQ(r.result.status, 255) << r.describe();
    EXPECT_EQ(r.result.out, row.message(device)) << r.describe();
    EXPECT_EQ(r.result.err, "") << r.describe();
    EXPECT_EQ(b.vcdText(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceSetUpOnTheBoard, ::testing::ValuesIn(device_expected::setUpRows()),
                         [](const ::testing::TestParamInfo<device_expected::SetUpRow>& info) {
                             return info.param.name;
                         });

// On a Pi 5 the SPI0 path stops before the bcm2835 library maps anything:
// vboard never sees /dev/mem opened (it would say so), the board is never
// powered on (no VCD, no state file), and the two messages come out.
TEST(Pi5Guard, NoRegisterAccessTwoMessagesStatus255)
{
    VBOARD_REQUIRE_SUPPORT();
    VirtualBoard b;
    ASSERT_TRUE(b.ok()) << b.error();
    writeFile(b.work() + "/seq.txt", kSequence);
    const std::string soc = "SoC BCM2712 (Raspberry Pi 5) : la bibliothèque bcm2835 n'y connaît pas "
                            "SPI0 ; utilisez --device /dev/spidev0.0\n";
    const struct {
        Args program;
        std::string err;
    } runs[] = {{{"voltset", "-c", "3", "-n", "0", "-d", "0x8000"}, soc},
                {{"voltseq", "seq.txt"}, soc}};
    for (const auto& run : runs) {
        const BoardRun r = b.run({"--soc", "bcm2712", "--state", b.statePath(), "--vcd", b.vcdPath()},
                                 run.program, asNobody());
        EXPECT_EQ(r.result.status, 255) << r.describe();
        EXPECT_EQ(r.result.out.substr(0, ex::kSpiMessage.size()), ex::kSpiMessage) << r.describe();
        EXPECT_EQ(r.otherErr.substr(0, run.err.size()), run.err) << r.describe();
        EXPECT_TRUE(r.log.empty()) << r.describe();
        EXPECT_EQ(b.vcdText(), "");
        EXPECT_EQ(b.stateText(), "");
    }
}

} // namespace
