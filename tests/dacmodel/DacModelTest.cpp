// SPDX-License-Identifier: GPL-3.0-or-later
// The converter model on its own: what each frame word does to the eight
// channels, checked against states written out by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include <dacmodel/DacModel.h>

using dacmodel::ApplyResult;
using dacmodel::Channel;
using dacmodel::DacModel;
using dacmodel::Outcome;

namespace {

// The frame word written out here rather than with the code under test.
constexpr uint32_t w(uint32_t cmd, uint32_t addr, uint32_t value) { return cmd << 20 | addr << 16 | value; }

using Channels = std::array<Channel, 8>;

// Input register 0, DAC register 0, powered: the state of a channel in a new model.
constexpr Channel kZero{0, 0, true};

Channels all(Channel c)
{
    Channels a;
    a.fill(c);
    return a;
}

// Channels at zero scale except those listed as {index, channel}.
Channels zeroExcept(std::initializer_list<std::pair<unsigned, Channel>> changed)
{
    // Unlisted channels are compared too, so a frame that touches a neighbour by mistake fails the
    // test. Indexes must be below 8, as operator[] does not check them.
    Channels a = all(kZero);
    for (const auto& c : changed) {
        a[c.first] = c.second;
    }
    return a;
}

// Starts from a new model and ignores the outcomes, so a mistyped set-up word shows up only
// through the state it leaves.
DacModel replay(const std::vector<uint32_t>& words)
{
    DacModel m;
    for (uint32_t word : words) {
        m.apply(word);
    }
    return m;
}

// A state where every channel differs, so that any change shows.
const std::vector<uint32_t> kBusy = {
    w(3, 0, 100), w(3, 1, 200), w(0, 2, 300), w(3, 3, 400), w(4, 3, 0),
    w(3, 4, 0xFFFF), w(0, 5, 1), w(3, 6, 0x8000), w(0, 7, 7), w(1, 7, 0),
};

struct Case {
    const char* name;
    std::vector<uint32_t> before; // frames applied first
    uint32_t word;                // the frame under test
    uint8_t changed;              // channels it must report as changed
    Channels expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class FrameTest : public ::testing::TestWithParam<Case> {};

TEST_P(FrameTest, AppliesAsTheConverterDoes)
{
    const Case& c = GetParam();
    DacModel m = replay(c.before);
    const ApplyResult r = m.apply(c.word);
    EXPECT_EQ(r.outcome, Outcome::Applied);
    // Bit i stands for channel i, so 0x01 is A and 0x80 is H.
    EXPECT_EQ(r.changed, c.changed);
    // The fields are compared one at a time so that a failure names the channel and the register.
    for (unsigned i = 0; i < 8; ++i) {
        SCOPED_TRACE(std::string("channel ") + static_cast<char>('A' + i));
        EXPECT_EQ(m.channel(i).input, c.expected[i].input);
        EXPECT_EQ(m.channel(i).dac, c.expected[i].dac);
        EXPECT_EQ(m.channel(i).powered, c.expected[i].powered);
    }
}

// WriteUpdateAllFromInputs is the densest row: command 2 writes 30 to D's input, then copies the
// inputs of all channels to their DAC registers. A and H take their waiting 10 and 70. F already
// holds 50 but was powered down, and waking up counts as a change. The mask is therefore 0x01 |
// 0x08 | 0x80 | 0x20, with the idle channels left out. In SameValueChangesNothing the frame is
// still Applied, but its mask is 0.
INSTANTIATE_TEST_SUITE_P(Model, FrameTest,
    ::testing::Values(
        Case{"WriteInputA", {}, w(0, 0, 0x1234), 0x01, zeroExcept({{0, {0x1234, 0, true}}})},
        Case{"WriteInputH", {}, w(0, 7, 0xFFFF), 0x80, zeroExcept({{7, {0xFFFF, 0, true}}})},
        Case{"UpdateIgnoresValueBits", {w(0, 2, 500)}, w(1, 2, 0xFFFF), 0x04, zeroExcept({{2, {500, 500, true}}})},
        Case{"UpdatePowersUp", {w(3, 1, 700), w(0, 1, 900), w(4, 1, 0)}, w(1, 1, 0), 0x02,
            zeroExcept({{1, {900, 900, true}}})},
        Case{"WriteUpdateAllFromInputs", {w(0, 0, 10), w(0, 7, 70), w(3, 5, 50), w(4, 5, 0)}, w(2, 3, 30),
            0x01 | 0x08 | 0x80 | 0x20,
            zeroExcept({{0, {10, 10, true}}, {3, {30, 30, true}}, {5, {50, 50, true}}, {7, {70, 70, true}}})},
        Case{"WriteAndUpdateG", {}, w(3, 6, 0xABCD), 0x40, zeroExcept({{6, {0xABCD, 0xABCD, true}}})},
        Case{"WriteAndUpdatePowersUp", {w(4, 2, 0)}, w(3, 2, 5), 0x04, zeroExcept({{2, {5, 5, true}}})},
        Case{"PowerDownKeepsRegisters", {w(3, 4, 0x8000), w(0, 4, 0x9000)}, w(4, 4, 0x1234), 0x10,
            zeroExcept({{4, {0x9000, 0x8000, false}}})},
        Case{"AllWriteInput", {}, w(0, 15, 42), 0xFF, all({42, 0, true})},
        Case{"AllUpdate", {w(0, 15, 9), w(4, 15, 0)}, w(1, 15, 0xFFFF), 0xFF, all({9, 9, true})},
        Case{"AllWriteUpdateAll", {w(4, 15, 0)}, w(2, 15, 77), 0xFF, all({77, 77, true})},
        Case{"AllWriteAndUpdate", {}, w(3, 15, 0xFFFF), 0xFF, all({0xFFFF, 0xFFFF, true})},
        Case{"AllPowerDown", {w(3, 15, 3)}, w(4, 15, 0), 0xFF, all({3, 3, false})},
        Case{"SameValueChangesNothing", {w(3, 0, 8)}, w(3, 0, 8), 0x00, zeroExcept({{0, {8, 8, true}}})}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DacModelTest, StartsAtZeroScaleAllPowered)
{
    const DacModel m;
    for (unsigned i = 0; i < 8; ++i) {
        // Uses Channel's own equality, which the tests below also rely on when they compare whole
        // models.
        EXPECT_EQ(m.channel(i), kZero);
        EXPECT_EQ(m.volts(i), 0.0);
    }
}

// Addresses 8-14 select no channel, whatever the command; codes 5-15 do
// nothing, whatever the address.
TEST(DacModelTest, NoChannelOrUnusedCodeIsNoOp)
{
    const DacModel busy = replay(kBusy);
    for (uint32_t cmd = 0; cmd < 16; ++cmd) {
        for (uint32_t addr = 0; addr < 16; ++addr) {
            // Skips the working combinations: 5 commands by 9 addresses, 45 of 256. The other 211
            // are each tried with three values.
            if (cmd <= 4 && (addr <= 7 || addr == 15)) {
                continue;
            }
            for (uint32_t value : {0x0000u, 0x5A5Au, 0xFFFFu}) {
                // A fresh copy for each word, so one faulty frame can't disturb the checks that
                // follow.
                DacModel m = busy;
                const ApplyResult r = m.apply(w(cmd, addr, value));
                EXPECT_EQ(r.outcome, Outcome::NoOp) << "cmd " << cmd << " addr " << addr;
                EXPECT_EQ(r.changed, 0);
                // The outcome alone would not reveal a write; comparing with `busy`, whose
                // channels all differ, does.
                EXPECT_EQ(m, busy) << "cmd " << cmd << " addr " << addr;
            }
        }
    }
}

TEST(DacModelTest, HighByteSetIsRejectedAndChangesNothing)
{
    const DacModel busy = replay(kBusy);
    // Two words with the whole high byte set, then each high bit alone on three otherwise valid
    // frames: 26 words in total.
    std::vector<uint32_t> words = {0xFFFFFFFFu, 0xFF000000u};
    for (unsigned bit = 24; bit < 32; ++bit) {
        for (uint32_t frame : {w(3, 0, 0x1234), w(2, 15, 0xFFFF), w(4, 15, 0)}) {
            // The shift binds tighter than the |, so this sets one bit in `frame`. The unsigned 1u
            // keeps the shift by 31 well defined.
            words.push_back(frame | 1u << bit);
        }
    }
    for (uint32_t word : words) {
        DacModel m = busy;
        const ApplyResult r = m.apply(word);
        EXPECT_EQ(r.outcome, Outcome::Rejected) << std::hex << word;
        EXPECT_EQ(r.changed, 0);
        EXPECT_EQ(m, busy) << std::hex << word;
    }
}

// 0x00ABCDEF holds a different digit in each position, so swapped or shifted fields can't go
// unnoticed.
TEST(DacModelTest, DecodesTheFields)
{
    const dacmodel::Frame f = dacmodel::decodeFrame(0x00ABCDEFu);
    EXPECT_EQ(f.command, 0xA);
    EXPECT_EQ(f.address, 0xB);
    EXPECT_EQ(f.value, 0xCDEF);
    EXPECT_EQ(dacmodel::encodeFrame(0xA, 0xB, 0xCDEF), 0x00ABCDEFu);
}

// The divisor is 65535, not 65536, so the top code gives exactly 5 V and 0x8000 gives about
// 2.50004 V, slightly above half.
TEST(DacModelTest, VoltsAreCodeTimesFiveOver65535WhenPowered)
{
    const struct {
        uint16_t code;
        double volts;
    } table[] = {{0, 0.0}, {1, 5.0 / 65535}, {0x8000, 32768 * 5.0 / 65535}, {65534, 65534 * 5.0 / 65535},
        {65535, 5.0}};
    for (const auto& row : table) {
        DacModel m;
        // Command 3 writes both registers, which is what lets the update further down restore the
        // same code.
        m.apply(w(3, 2, row.code));
        EXPECT_DOUBLE_EQ(m.volts(2), row.volts) << row.code;
        EXPECT_DOUBLE_EQ(DacModel::codeToVolts(row.code), row.volts);
        m.apply(w(4, 2, 0));
        // Zero volts comes from the power flag; the registers keep the code while the channel is
        // down.
        EXPECT_EQ(m.volts(2), 0.0) << "powered down, code " << row.code;
        // Command 1 ignores its value field, so the 0 here does not become the new code: the
        // channel wakes up with its input register.
        m.apply(w(1, 2, 0));
        EXPECT_DOUBLE_EQ(m.volts(2), row.volts) << "powered up again, code " << row.code;
    }
    // Exact equality, stricter than the EXPECT_DOUBLE_EQ in the loop, which allows a few units of
    // rounding.
    EXPECT_EQ(DacModel::codeToVolts(65535), 5.0);
}

// NoOp adds to two counters: two Applied and two NoOp make accepted 4, of which noop is 2. The
// frames seen are accepted plus rejected, here 5.
TEST(DacModelTest, TallyCountsNoOpsAsAccepted)
{
    dacmodel::Tally t;
    for (Outcome o : {Outcome::Applied, Outcome::NoOp, Outcome::Rejected, Outcome::NoOp, Outcome::Applied}) {
        t.record(o);
    }
    EXPECT_EQ(t.accepted, 4u);
    EXPECT_EQ(t.noop, 2u);
    EXPECT_EQ(t.rejected, 1u);
}

TEST(DacModelTest, CommandNamesAreTheDriverTraceNames)
{
    // Indexed by command code, so the order of this list matters.
    const char* const names[] = {"WRITE_TO_INPUT_REGISTER_N", "UPDATE_DAC_REGISTER_N",
        "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N", "WRITE_TO_AND_UPDATE_N", "POWER_DOWN_N"};
    for (uint8_t code = 0; code < 16; ++code) {
        if (code < 5) {
            EXPECT_STREQ(dacmodel::commandName(code), names[code]);
        } else {
            // Codes 5-15 have no name, so callers must be ready for a null pointer. int() makes
            // the message show a number instead of a control character.
            EXPECT_EQ(dacmodel::commandName(code), nullptr) << int(code);
        }
    }
}

} // namespace
