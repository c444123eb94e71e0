// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware-path table of voltset on the virtual board, with the
// shipped program: standard output, standard error and the status exactly
// as on a board; on the wire exactly one CE0 assertion of 24 clocks in
// mode 0, active low, MSB first, carrying the frame, at the divider the
// driver leaves (CDIV 0); and the converter's state after the command.
#include "HardwarePathRows.h"
#include "VcdTrace.h"
#include "VirtualBoard.h"

#include <testsupport/SimdacProcess.h>

#include <dacmodel/DacModel.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>

namespace {

using hwpath::Bus;
using hwpath::Row;
using vboardtest::Args;

// One copy of the programs for the whole table.
const vboardtest::VirtualBoard& board()
{
    static vboardtest::VirtualBoard instance;
    return instance;
}

std::string frameLogStart(uint32_t frame)
{
    char text[128];
    std::snprintf(text, sizeof text,
                  "CE0 MOSI %02x %02x %02x MISO 00 00 00 mode 0, 3.8147 kHz (CDIV 0), "
                  "24 coups d'horloge en 6.29146 ms ; CNA : mot 0x%06x",
                  (frame >> 16) & 0xFF, (frame >> 8) & 0xFF, frame & 0xFF, frame);
    return text;
}

// Checks the wire, the log and the converter state of one run of `row` on
// a fresh converter.
void expectBoardSaw(const vboardtest::BoardRun& r, const Row& row)
{
    const vboardtest::VirtualBoard& b = board();
    if (row.bus == Bus::None) {
        // Ended before any driver existed: the board was never powered on,
        // nothing was written.
        EXPECT_EQ(b.vcdText(), "");
        EXPECT_EQ(b.stateText(), "");
        EXPECT_TRUE(r.log.empty()) << r.describe();
        return;
    }
    vcdtrace::Trace trace;
    std::string error;
    ASSERT_TRUE(vcdtrace::parse(b.vcdText(), trace, error)) << error;
    const auto ce0 = vcdtrace::assertions(trace, "CE0");
    EXPECT_TRUE(vcdtrace::assertions(trace, "CE1").empty());

    dacmodel::DacModel expected;
    uint32_t shift = 0;
    if (row.bus == Bus::Frame) {
        ASSERT_EQ(ce0.size(), 1u);
        const vcdtrace::Assertion& a = ce0[0];
        EXPECT_EQ(a.clocks, 24u);
        EXPECT_TRUE(a.sclkIdleLow);            // CPOL 0
        EXPECT_FALSE(a.mosiChangedWhileHigh);  // CPHA 0: data changes on the falling edge
        EXPECT_EQ(a.clockPeriod, 65536u * 4);  // CDIV 0 at 250 MHz
        const std::vector<uint8_t> bytes = {uint8_t(row.frame >> 16), uint8_t(row.frame >> 8),
                                            uint8_t(row.frame)};
        EXPECT_EQ(vcdtrace::bytesMsbFirst(a.mosi), bytes);
        ASSERT_EQ(r.log.size(), 1u) << r.describe();
        EXPECT_EQ(r.log[0].substr(0, frameLogStart(row.frame).size()), frameLogStart(row.frame));
        expected.apply(row.frame);
        shift = row.frame;
    } else {
        EXPECT_TRUE(ce0.empty());
        EXPECT_TRUE(r.log.empty()) << r.describe();
    }

    const std::string text = b.stateText();
    testsupport::State state;
    ASSERT_TRUE(testsupport::parseState(text, state, &error)) << error << "\n" << text;
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(state.channels[i].input, expected.channel(i).input) << i;
        EXPECT_EQ(state.channels[i].dac, expected.channel(i).dac) << i;
        EXPECT_EQ(state.channels[i].powered, expected.channel(i).powered) << i;
    }
    EXPECT_EQ(nlohmann::json::parse(text).value("shift_register", 1u << 31), shift);
}

class VoltsetOnVirtualBoard : public ::testing::TestWithParam<Row> {};

TEST_P(VoltsetOnVirtualBoard, PrintsExitsAndPutsTheFrameOnTheWire)
{
    VBOARD_REQUIRE_SUPPORT();
    const Row& row = GetParam();
    const vboardtest::VirtualBoard& b = board();
    ASSERT_TRUE(b.ok()) << b.error();
    unlink(b.statePath().c_str()); // a freshly powered converter
    unlink(b.vcdPath().c_str());   // and a VCD of this run alone
    const vboardtest::BoardRun r = b.voltset(row.args);
    const std::string seen = r.describe();

    ASSERT_FALSE(r.result.timedOut || r.result.signaled) << seen;
    hwpath::expectProgramResult(row, r.result.status, r.result.out, r.otherErr, seen);
    expectBoardSaw(r, row);
}

INSTANTIATE_TEST_SUITE_P(Table, VoltsetOnVirtualBoard, ::testing::ValuesIn(hwpath::rows("voltset")),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// The same as an ordinary user, when the suite runs as root: the board
// needs no privilege, and the faked root of the bcm2835 library's check
// does not leak into the program.
TEST(VoltsetOnVirtualBoardUnprivileged, SendsTheFrame)
{
    VBOARD_REQUIRE_SUPPORT();
    const vboardtest::VirtualBoard& b = board();
    ASSERT_TRUE(b.ok()) << b.error();
    unlink(b.statePath().c_str());
    const vboardtest::BoardRun r =
        b.run({"--state", b.statePath()}, {"voltset", "-c", "3", "-n", "0", "-d", "0x8000"},
              geteuid() == 0);
    EXPECT_EQ(r.result.status, 0) << r.describe();
    EXPECT_EQ(r.result.out, hwpath::ex::trace(3, 0, hwpath::v8000)) << r.describe();
    ASSERT_EQ(r.log.size(), 1u) << r.describe();
    EXPECT_EQ(r.log[0].substr(0, frameLogStart(0x308000).size()), frameLogStart(0x308000));
    EXPECT_NE(b.stateText().find("\"dac\": 32768"), std::string::npos) << b.stateText();
}

} // namespace
