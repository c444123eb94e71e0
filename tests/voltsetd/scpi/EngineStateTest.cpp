// SPDX-License-Identifier: GPL-3.0-or-later
// What outlives one line: the lock between two connections, a driver that
// fails mid-line, the error queue's overflow and the input overrun, the
// model an engine starts from and the frames sent outside any client.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Engine.h"
#include "RecordingSink.h"

namespace {

const std::string kIdn = "voltset,voltsetd,spidev,1.0.0";

std::vector<int> codes(const scpi::Connection& c)
{
    std::vector<int> out;
    for (const scpi::Connection::Error& e : c.errors) {
        out.push_back(e.code);
    }
    return out;
}

struct TwoClients : ::testing::Test {
    RecordingSink sink;
    scpi::Engine engine{sink, kIdn};
    scpi::Connection a, b;

    std::string ask(scpi::Connection& c, const std::string& line)
    {
        const scpi::LineResult r = engine.execute(c, line);
        return r.reply.value_or("(none)");
    }
};

TEST_F(TwoClients, TheLockRefusesEverySettingOfTheOtherButNoQuery)
{
    EXPECT_EQ(ask(a, "SYST:LOCK:OWN?"), "NONE");
    EXPECT_EQ(ask(a, "SYST:LOCK:REQ?;REQ?;OWN?"), "1;1;SELF");
    EXPECT_EQ(ask(b, "SYST:LOCK:REQ?;OWN?"), "0;OTHER");
    EXPECT_EQ(engine.lockOwner(), &a);

    // Each would send a frame, or nothing (OUTP1 ON on a powered channel),
    // or fail otherwise (9 V): all are -203 and send nothing.
    for (const char* line : {"SOUR1:VOLT 1", "SOUR1:VOLT:TRIG 1", "SOUR1:CODE 1", "SOUR1:CODE:TRIG 1", "OUTP1 OFF",
                             "OUTP1 ON", "*TRG", "TRIG", "*RST", "SOUR1:VOLT 9", "OUTP1"}) {
        b.errors.clear();
        EXPECT_EQ(ask(b, std::string("*OPC?;") + line + ";*IDN?"), "1") << line;
        EXPECT_EQ(codes(b), std::vector<int>{-203}) << line;
    }
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(ask(b, "SOUR1:VOLT?;CODE:TRIG?;:OUTP1?;*IDN?"), "+0.00000000E+00;0;1;" + kIdn);
    b.errors.clear();

    // A release by the other connection changes nothing; the holder sets.
    EXPECT_EQ(ask(b, "SYST:LOCK:REL;OWN?"), "OTHER");
    EXPECT_EQ(ask(a, "SOUR1:VOLT 1;*TRG"), "(none)");
    EXPECT_EQ(sink.frames, (std::vector<SentFrame>{{3, 0, 13107}, {1, 15, 0}}));
    EXPECT_EQ(ask(a, "SYST:LOCK:REL;OWN?"), "NONE");
    EXPECT_EQ(ask(b, "OUTP2 OFF;SYST:LOCK:OWN?"), "NONE");
    EXPECT_EQ(sink.frames.back(), (SentFrame{4, 1, 0}));
    EXPECT_TRUE(a.errors.empty() && b.errors.empty());
}

TEST_F(TwoClients, TheLockGoesWithItsConnection)
{
    EXPECT_EQ(ask(a, "SYST:LOCK:REQ?"), "1");
    engine.disconnect(b); // not the holder: nothing changes
    EXPECT_EQ(engine.lockOwner(), &a);
    engine.disconnect(a);
    EXPECT_EQ(engine.lockOwner(), nullptr);
    EXPECT_EQ(ask(b, "SYST:LOCK:REQ?;OWN?"), "1;SELF");
}

TEST_F(TwoClients, EachHasItsOwnQueueAndRegisters)
{
    ask(a, "*ESE 32;FOO");
    EXPECT_EQ(ask(b, "*STB?;*ESE?;SYST:ERR:COUN?"), "0;0;0");
    EXPECT_EQ(ask(a, "*STB?"), "36");
}

// A sink that refuses the frame of rank `failAt` (0 = the line's first).
struct Failing {
    const char* name;
    std::vector<std::string> before;
    std::string line;
    unsigned failAt;
    std::vector<SentFrame> sent; // what the line got out before the failure
    std::string reply;
};

std::ostream& operator<<(std::ostream& os, const Failing& row)
{
    return os << row.name;
}

class SinkFailure : public ::testing::TestWithParam<Failing> {};

TEST_P(SinkFailure, IsHardwareErrorWithTheCauseAndTheModelFollowsOnlyWhatWentOut)
{
    const Failing& row = GetParam();
    RecordingSink sink;
    sink.failure = "spidev: \"/dev/spidev0.0\":\tInput/output error\x01\n";
    scpi::Engine engine(sink, kIdn);
    scpi::Connection client;
    for (const std::string& line : row.before) {
        engine.execute(client, line);
    }
    ASSERT_TRUE(client.errors.empty());
    const size_t earlier = sink.frames.size();
    sink.failing = {sink.attempts + row.failAt};

    const scpi::LineResult r = engine.execute(client, row.line);

    EXPECT_EQ(r.reply.value_or("(none)"), row.reply);
    EXPECT_EQ(std::vector<SentFrame>(sink.frames.begin() + static_cast<long>(earlier), sink.frames.end()), row.sent);
    EXPECT_EQ(r.sentFrame, !row.sent.empty());
    EXPECT_EQ(engine.model(), sink.converter.channels());
    ASSERT_EQ(codes(client), std::vector<int>{-240});
    // The cause, on one line, its quotes doubled for the quoted reply.
    EXPECT_EQ(client.errors.front().text, "Hardware error; spidev: \"\"/dev/spidev0.0\"\": Input/output error?");
    EXPECT_EQ(client.esr, 0x10);
}

const Failing kFailures[] = {
    {"level", {}, "*IDN?;SOUR1:VOLT 1;*IDN?;SOUR2:VOLT 1", 0, {}, kIdn},
    {"second_level", {}, "SOUR1:VOLT 1;VOLT 2;*IDN?", 1, {{3, 0, 13107}}, "(none)"},
    {"output", {}, "OUTP3 OFF", 0, {}, "(none)"},
    {"rst", {"SOUR1:VOLT 1"}, "*RST;SYST:ERR:COUN?", 0, {}, "(none)"},
    {"trg_mid_way", {"OUTP8 OFF", "SOUR1:VOLT:TRIG 1", "SOUR2:VOLT:TRIG 2", "SOUR3:VOLT:TRIG 3"}, "*TRG", 1,
     {{1, 0, 0}}, "(none)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, SinkFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<Failing>& info) { return info.param.name; });

TEST(ErrorQueue, KeepsTheOldestAndSaysWhenItOverflowed)
{
    RecordingSink sink;
    scpi::Engine engine(sink, kIdn);
    scpi::Connection client;
    for (int i = 0; i < 15; ++i) {
        engine.execute(client, "FOO");
    }
    engine.execute(client, "SOUR1:VOLT 9"); // the 16th fits
    EXPECT_EQ(client.errors.back().code, -222);
    engine.execute(client, "SOUR9:VOLT 1"); // the 17th: lost, and says so
    engine.execute(client, "BAR");
    EXPECT_EQ(engine.execute(client, "SYST:ERR:COUN?;*ESR?").reply, "16;56"); // CME, EXE, DDE

    std::vector<int> expected(15, -113);
    expected.push_back(-350);
    EXPECT_EQ(codes(client), expected);
    EXPECT_EQ(client.errors.back().text, "Queue overflow");

    // Read one: the next error fits again.
    EXPECT_EQ(engine.execute(client, "SYST:ERR?").reply, "-113,\"Undefined header; FOO\"");
    engine.execute(client, "SOUR1:CODE 1.5");
    EXPECT_EQ(client.errors.back().code, -104);
    EXPECT_EQ(client.errors.size(), 16u);
}

TEST(ErrorQueue, InputOverrunIsADeviceError)
{
    RecordingSink sink;
    scpi::Engine engine(sink, kIdn);
    scpi::Connection client;
    engine.inputOverrun(client);
    EXPECT_EQ(engine.execute(client, "*ESR?;SYST:ERR?;:SYST:ERR?").reply,
              "8;-363,\"Input buffer overrun\";0,\"No error\"");
}

TEST(Model, StartsFromTheGivenStateWithoutSendingAnything)
{
    std::array<dacmodel::Channel, dacmodel::kChannelCount> initial{};
    initial[0] = {5, 7, false};
    initial[1] = {100, 200, true};
    initial[7] = {65535, 0, false};
    RecordingSink sink;
    scpi::Engine engine(sink, kIdn, initial);
    scpi::Connection client;
    EXPECT_EQ(engine.model(), initial);
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(engine.execute(client, "OUTP1?;:SOUR1:CODE?;CODE:TRIG?;:SOUR2:CODE?;CODE:TRIG?;:SOUR8:CODE?").reply,
              "0;5;5;200;100;65535");
    // Not every channel is ON: only B, whose registers differ, is updated.
    engine.execute(client, "*TRG");
    EXPECT_EQ(sink.frames, (std::vector<SentFrame>{{1, 1, 0}}));
}

TEST(Model, FramesOutsideAnyClientAreFollowedAndCounted)
{
    RecordingSink sink;
    scpi::Engine engine(sink, kIdn);
    scpi::Connection client;
    std::string why;
    EXPECT_TRUE(engine.sendFrame(3, 2, 1000, why));
    EXPECT_TRUE(engine.sendFrame(4, 2, 0, why));
    EXPECT_EQ(engine.changes(), 2u);
    EXPECT_TRUE(engine.sendFrame(4, 2, 0, why)); // no change
    EXPECT_EQ(engine.changes(), 2u);
    sink.failing = {sink.attempts};
    EXPECT_FALSE(engine.sendFrame(3, 3, 5, why));
    EXPECT_EQ(why, "no simulator");
    EXPECT_EQ(engine.model(), sink.converter.channels());
    EXPECT_EQ(engine.changes(), 2u);

    engine.execute(client, "OUTP1 ON;*IDN?"); // nothing sent, nothing changed
    EXPECT_EQ(engine.changes(), 2u);
    engine.execute(client, "SOUR1:VOLT 1;VOLT 2");
    EXPECT_EQ(engine.changes(), 3u); // one line
    EXPECT_EQ(engine.execute(client, "SOUR3:CODE?;:OUTP3?").reply, "1000;0");
}

} // namespace
