// SPDX-License-Identifier: GPL-3.0-or-later
// Command frames, operation trace and results of the four operations,
// through a driver whose transport only records what it is given.
#include <dacdrive/ILtc2600.h>

#include <testsupport/CoutCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::CoutCapture;

using Frame = std::array<uint8_t, 3>;

// Overrides the private transport; records each frame and the trace that was
// already on standard output when the frame was handed over.
class RecordingDac : public ILtc2600 {
public:
    // Keeps a reference to the stream, so the capture behind it must outlive this object. The
    // result is what each send returns; the default 0 stands for a transport that succeeded.
    explicit RecordingDac(std::ostringstream& out, int result = 0)
        : out_(out), result_(result)
    {
    }
    std::vector<Frame> frames;
    std::vector<std::string> traceAtSend;

private:
    int sendFrame(uint8_t* theData) override
    {
        // Copies the bytes, so a later change to the driver's buffer cannot alter the record.
        // Three bytes are read without a length check, matching the size of Frame.
        frames.push_back({theData[0], theData[1], theData[2]});
        // A snapshot taken at the moment of sending. Comparing it with the final text shows
        // whether anything was printed after the frame went out.
        traceAtSend.push_back(out_.str());
        return result_;
    }
    std::ostringstream& out_;
    int result_;
};


const std::string kAll = "All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)";

struct Channel {
    int number;
    std::string text;
};
// The numbers jump from 7 to 15, because 15 (all four low bits set) addresses all channels at
// once. Each number ends up in the low half of the first frame byte.
const std::vector<Channel> kChannels = {
    {0, "DAC A (pin 2)"},  {1, "DAC B (pin 3)"},  {2, "DAC C (pin 4)"},
    {3, "DAC D (pin 5)"},  {4, "DAC E (pin 12)"}, {5, "DAC F (pin 13)"},
    {6, "DAC G (pin 14)"}, {7, "DAC H (pin 15)"}, {15, kAll},
};

struct Value {
    uint16_t value;
    std::string text;
};
// Volts are value * 5 / 65535, so 4660 gives 23300 / 65535 = 0.355535. The number has six
// significant digits and is padded on the right to eight characters; a longer one such as
// 7.62951e-05 is not cut. Zero is shown in hex without the 0x prefix.
const std::vector<Value> kValues = {
    {0, "0 (0) -> 0       V"},
    {1, "1 (0x1) -> 7.62951e-05V"},
    {2, "2 (0x2) -> 0.00015259V"},
    {4660, "4660 (0x1234) -> 0.355535V"},
    {32768, "32768 (0x8000) -> 2.50004 V"},
    {65535, "65535 (0xffff) -> 5       V"},
};

enum class Op { Write, PowerUp, UpdateAll, Update, PowerDown };

// What one operation should produce: code is the high half of the first frame byte, and line1 and
// chLabel are literal trace text. If carriesValue is false, the two data bytes are zero and the
// trace says DON'T CARE.
struct OpCase {
    Op op;
    uint8_t code;
    std::string line1;
    std::string chLabel;
    bool carriesValue;
};
// The labels are compared character by character, so the different spacing in the POWER_DOWN_N
// channel label matters. Power-up is traced as UPDATE_DAC_REGISTER_N.
const std::vector<OpCase> kOps = {
    {Op::Write, 0, "cmd : WRITE_TO_INPUT_REGISTER_N", " ch : ", true},
    {Op::PowerUp, 1, "cmd : UPDATE_DAC_REGISTER_N", " ch : ", false},
    {Op::UpdateAll, 2, "cmd : WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N", " ch : ", true},
    {Op::Update, 3, "cmd : WRITE_TO_AND_UPDATE_N", " ch : ", true},
    {Op::PowerDown, 4, "cmd : POWER_DOWN_N", "ch  : ", false},
};

// Gives the four driver methods one signature so that tables can drive them. updateDacReg appears
// twice, its flag choosing between codes 2 and 3; the power operations drop the value.
int call(ILtc2600& dac, Op op, dacID_t n, uint16_t value)
{
    switch (op) {
    case Op::Write: return dac.writeInputReg(n, value);
    case Op::PowerUp: return dac.powerUpDacReg(n);
    case Op::UpdateAll: return dac.updateDacReg(n, value, true);
    case Op::Update: return dac.updateDacReg(n, value, false);
    case Op::PowerDown: return dac.powerDownDacReg(n);
    }
    // Not reached for the listed operations. The tests that check the result expect 0 or -1, so 99
    // would show up as a failure.
    return 99;
}

// Every operation, for every channel and every value of the table: the frame
// and the exact three trace lines, printed before the frame is sent.
TEST(Trace, FramesAndTraceForEveryOperationChannelAndValue)
{
    // Runs 5 * 9 * 6 = 270 combinations. Operations without a value still go through the whole
    // value table, which shows that the value does not leak into their frame or trace.
    for (const OpCase& op : kOps) {
        for (const Channel& ch : kChannels) {
            for (const Value& v : kValues) {
                SCOPED_TRACE(op.line1 + " / " + ch.text + " / " + v.text);
                // A new capture for each combination keeps the text down to one call. It is
                // declared before the driver because the driver holds a reference to its buffer.
                CoutCapture capture;
                RecordingDac dac(capture.buffer);
                const dacID_t n = static_cast<dacID_t>(ch.number);

                EXPECT_EQ(call(dac, op.op, n, v.value), 0);

                const std::string expected = op.line1 + "\n" + op.chLabel + ch.text + "\n"
                    + "val : " + (op.carriesValue ? v.text : "DON'T CARE") + "\n";
                EXPECT_EQ(capture.buffer.str(), expected);
                // Stops the test here if the count is wrong, since the lines below index the first
                // element.
                ASSERT_EQ(dac.frames.size(), 1u);
                EXPECT_EQ(dac.traceAtSend[0], expected);
                const uint16_t sent = op.carriesValue ? v.value : 0;
                // The shift binds tighter than the OR. Code 3, channel 5 and value 4660 give 3 <<
                // 4 | 5 = 0x35, then 0x12 and 0x34: high byte first.
                const Frame frame = {static_cast<uint8_t>(op.code << 4 | ch.number),
                                     static_cast<uint8_t>(sent >> 8),
                                     static_cast<uint8_t>(sent & 0xFF)};
                EXPECT_EQ(dac.frames[0], frame);
            }
        }
    }
}

// Every 16-bit value: the value line as the classic locale's stream
// formats it (std::showbase hexadecimal, the voltage to 6 significant digits
// left-aligned in 8), whichever way the driver puts it together.
TEST(Trace, ValueLineOfEveryCodeIsTheStreamFormat)
{
    // A transport that keeps nothing: 65536 traces are a few megabytes.
    class DiscardingDac : public ILtc2600 {
        int sendFrame(uint8_t*) override { return 0; }
    };
    CoutCapture capture;
    DiscardingDac dac;
    std::ostringstream expected;
    expected.imbue(std::locale::classic());
    for (uint32_t v = 0; v <= 0xFFFF; ++v) {
        const uint16_t value = static_cast<uint16_t>(v);
        dac.writeInputReg(DAC_A, value);
        expected << "cmd : WRITE_TO_INPUT_REGISTER_N\n ch : DAC A (pin 2)\nval : " << value << " ("
                 << std::showbase << std::hex << value << std::noshowbase << std::dec << ") -> "
                 << std::left << std::setw(8) << std::setprecision(6)
                 << static_cast<double>(value) * 5.0 / 65535.0 << "V\n";
    }
    // One comparison of the whole text; the first line that differs is
    // easier to read than 65536 reports.
    const std::string got = capture.buffer.str();
    const std::string want = expected.str();
    if (got != want) {
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) {
            ++at;
        }
        const size_t start = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
        FAIL() << "first difference in the line: " << want.substr(start, want.find('\n', at) - start)
               << "\ngot: " << got.substr(start, got.find('\n', at) - start);
    }
}

// A channel number outside 0-7 and 15, which only a caller of the library
// can pass: the letter's byte wraps as a char does, and the pin is worked
// out in 32-bit int arithmetic, wrapping as it does on the board.
TEST(Trace, ChannelLineOfNumbersOutOfRange)
{
    const struct {
        int32_t channel;
        std::string text;
    } rows[] = {
        {8, "DAC I (pin 22)"},
        {16, "DAC Q (pin 42)"},
        {191, std::string("DAC ") + '\0' + " (pin 475)"},
        {-1, "DAC @ (pin 1)"},
        {-3, "DAC > (pin -1)"},
        {-100, "DAC \xdd (pin -248)"},
        {858993459, "DAC t (pin 2147483645)"},
        // From here (ch / 4) * 10 leaves the int range.
        {858993460, "DAC u (pin -2147483644)"},
        {1000000000, "DAC A (pin -1794967294)"},
        {-858993461, "DAC \x0c (pin 2147483647)"},
        {INT32_MAX, "DAC @ (pin 1073741819)"},
        {INT32_MIN, "DAC A (pin -1073741822)"},
    };
    for (const auto& row : rows) {
        CoutCapture capture;
        RecordingDac dac(capture.buffer);
        dac.powerUpDacReg(static_cast<dacID_t>(row.channel));
        EXPECT_EQ(capture.buffer.str(),
                  "cmd : UPDATE_DAC_REGISTER_N\n ch : " + row.text + "\nval : DON'T CARE\n")
            << "channel " << row.channel;
    }
}

TEST(Trace, KnownFrames)
{
    struct Row {
        Op op;
        int channel;
        uint16_t value;
        Frame frame;
    };
    // Bytes written out by hand, so a mistake in the formula of the previous test cannot hide
    // here. The power rows pass non-zero values and still expect two zero data bytes.
    const Row rows[] = {
        {Op::Update, 0, 32768, {0x30, 0x80, 0x00}},
        {Op::UpdateAll, 15, 4660, {0x2F, 0x12, 0x34}},
        {Op::PowerDown, 15, 4660, {0x4F, 0x00, 0x00}},
        {Op::PowerUp, 7, 1234, {0x17, 0x00, 0x00}},
        {Op::Write, 0, 0, {0x00, 0x00, 0x00}},
        {Op::Write, 6, 65535, {0x06, 0xFF, 0xFF}},
    };
    for (const Row& row : rows) {
        CoutCapture capture;
        RecordingDac dac(capture.buffer);
        call(dac, row.op, static_cast<dacID_t>(row.channel), row.value);
        ASSERT_EQ(dac.frames.size(), 1u);
        EXPECT_EQ(dac.frames[0], row.frame);
    }
}

// 0 from the transport gives 0; anything else, negative included, gives -1
// after the full trace.
TEST(Trace, ResultFollowsTransport)
{
    const struct {
        int sendResult;
        int expected;
    } rows[] = {{0, 0}, {1, -1}, {-1, -1}, {42, -1}, {-7, -1}};
    for (const auto& row : rows) {
        for (const OpCase& op : kOps) {
            CoutCapture capture;
            RecordingDac dac(capture.buffer, row.sendResult);
            EXPECT_EQ(call(dac, op.op, DAC_B, 100), row.expected) << op.line1;
            const std::string trace = capture.buffer.str();
            // Three line ends even when the send fails: the trace must not be cut short by an
            // error.
            EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
        }
    }
}

TEST(Trace, RepeatedCallsAreIdentical)
{
    CoutCapture capture;
    RecordingDac dac(capture.buffer);
    dac.updateDacReg(DAC_C, 4660, true);
    const std::string first = capture.buffer.str();
    dac.updateDacReg(DAC_C, 4660, true);
    // The buffer accumulates over both calls, so the second must add exactly the text of the
    // first, with no state carried over.
    EXPECT_EQ(capture.buffer.str(), first + first);
    ASSERT_EQ(dac.frames.size(), 2u);
    EXPECT_EQ(dac.frames[0], dac.frames[1]);
}

// A program's global locale changes nothing: no digit grouping, a full stop
// as decimal separator.
TEST(Trace, IgnoresTheGlobalLocale)
{
    // With these rules 32768 would print as 32.768 and 2.50004 as 2,50004, so any use of the
    // global locale shows in the text. "\3" is one character with the value 3, meaning groups of
    // three digits.
    struct GroupingPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet, so there is no delete. The switch comes before the
    // capture and the call because a stream picks up the global locale when it is constructed.
    const std::locale previous
        = std::locale::global(std::locale(std::locale::classic(), new GroupingPunct));
    CoutCapture capture;
    RecordingDac dac(capture.buffer);
    dac.updateDacReg(static_cast<dacID_t>(7), 32768, false);
    // Put back before the check, so that reporting a failure and the tests that follow run under
    // the previous locale.
    std::locale::global(previous);
    EXPECT_EQ(capture.buffer.str(),
              "cmd : WRITE_TO_AND_UPDATE_N\n ch : DAC H (pin 15)\nval : 32768 (0x8000) -> 2.50004 V\n");
}

// Each line is flushed as soon as it is written.
TEST(Trace, FlushesEachLine)
{
    testsupport::FlushRecorder recorder;
    // The frame snapshots are of no interest here; the constructor just needs a stream to refer
    // to.
    std::ostringstream unused;
    RecordingDac dac(unused);
    dac.powerDownDacReg(DAC_ALL);
    // Each entry holds the whole text up to that flush, so the list grows by one line at a time. A
    // single flush at the end would give one entry instead of three.
    const std::vector<std::string> expected = {
        "cmd : POWER_DOWN_N\n",
        "cmd : POWER_DOWN_N\nch  : All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)\n",
        "cmd : POWER_DOWN_N\nch  : All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)\nval : DON'T CARE\n",
    };
    EXPECT_EQ(recorder.flushed, expected);
}

// The trace formats privately: the caller's stream keeps its own state.
TEST(Trace, LeavesStreamFormattingAlone)
{
    CoutCapture capture;
    // Unusual settings, chosen so that a change would be noticed: hex would turn 32768 into 8000,
    // and '*' would show up in padding.
    std::cout << std::hex << std::setfill('*');
    const auto flags = std::cout.flags();
    RecordingDac dac(capture.buffer);
    dac.writeInputReg(DAC_A, 32768);
    EXPECT_EQ(std::cout.flags(), flags);
    EXPECT_EQ(std::cout.fill(), '*');
    // std::cout is shared by the whole process, so the settings are undone for later tests.
    std::cout << std::dec << std::setfill(' ');
}

} // namespace
