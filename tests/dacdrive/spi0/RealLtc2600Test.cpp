// SPDX-License-Identifier: GPL-3.0-or-later
// RealLtc2600 on the bcm2835 stand-in: bus set-up and tear-down, one 24-bit
// chip-select assertion per operation, and the read-back comparison.
#include <dacdrive/RealLtc2600.h>
#include <fakebus/FakeBus.h>

#include <testsupport/CoutCapture.h>
#include <testsupport/SendFrameAccess.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Runs the driver against the fake bus and compares the calls and chip-select assertions that
// fakebus records with expected lists. The tests share the bus's process-wide state, so the
// fixture resets it around each one, and a test notes the log's length before acting so that
// callsFrom() yields just the new calls. Two tables drive the operations and the read-back
// comparison. The case that ends the process runs in a forked child, whose output comes back
// through pipes. This instantiation hands sendFrame's member pointer to testsupport, since access
// checks don't apply to the arguments of an explicit instantiation.
template struct testsupport::SendFrameAccess<RealLtc2600, &RealLtc2600::sendFrame>;

namespace {

using testsupport::CoutCapture;

using fakebus::Call;
using Bytes = std::vector<uint8_t>;

// The order matters: the bus model rejects configuration before bcm2835_spi_begin, and a
// successful begin clears whatever was set earlier. The arguments select CE0, active low, data
// mode 0.
const std::vector<Call> kSetUpCalls = {
    {"bcm2835_init", {}, {}, {}},
    {"bcm2835_spi_begin", {}, {}, {}},
    {"bcm2835_spi_chipSelect", {0}, {}, {}},
    {"bcm2835_spi_setChipSelectPolarity", {0, 0}, {}, {}},
    {"bcm2835_spi_setDataMode", {0}, {}, {}},
};

// Compared byte for byte with the child's standard output, including the newlines at both ends.
const char kSpiMessage[] = "\nL'initialisation de la SPI a échouée. Avez-vous pensé à exécuter "
                           "le programme avec `sudo` ?\n";

// `first` must not exceed the number of calls logged so far; when equal to it, the result is
// empty.
std::vector<Call> callsFrom(size_t first)
{
    // calls() returns a copy, so both iterators below have to come from this one vector, not from
    // two separate calls.
    const std::vector<Call> all = fakebus::calls();
    return std::vector<Call>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end());
}

class RealLtc2600Test : public ::testing::Test {
protected:
    // Also keeps the FAKEBUS_* variables out of these tests, since reset() marks the environment
    // as already read.
    void SetUp() override { fakebus::reset(); }
    void TearDown() override { fakebus::reset(); }
};

// Comparing the entire log makes a missing, extra or reordered call fail. The empty frame list
// shows that construction sends nothing to the converter.
TEST_F(RealLtc2600Test, ConstructionConfiguresSpi0InOrder)
{
    RealLtc2600 dac;
    EXPECT_EQ(fakebus::calls(), kSetUpCalls);
    EXPECT_TRUE(fakebus::frames().empty());
    EXPECT_TRUE(fakebus::errors().empty());
}

// ---- one operation, one 3-byte transfer, one 24-bit assertion on CE0 ------

struct OperationRow {
    const char* name;
    std::function<int(ILtc2600&)> call;
    // The expected 24-bit word: command in bits 23-20, address in bits 19-16, value in bits 15-0.
    uint32_t frame;
};

// Lets GoogleTest print a failing row by name; std::function has no readable form.
std::ostream& operator<<(std::ostream& os, const OperationRow& row)
{
    return os << row.name;
}

class OperationTest : public RealLtc2600Test,
                      public ::testing::WithParamInterface<OperationRow> {};

TEST_P(OperationTest, SendsOneFrameAndJudgesTheReadBack)
{
    const OperationRow& row = GetParam();
    // Most significant byte first: 0x2F1234 becomes 2F 12 34.
    const Bytes tx = {static_cast<uint8_t>(row.frame >> 16), static_cast<uint8_t>(row.frame >> 8),
                      static_cast<uint8_t>(row.frame)};
    RealLtc2600 dac;
    ILtc2600& driver = dac;
    CoutCapture out;

    // Loopback: the read-back equals the frame.
    const size_t before = fakebus::calls().size();
    EXPECT_EQ(row.call(driver), 0);
    std::vector<Call> sent = callsFrom(before);
    // Fatal on purpose: sent[0] below must exist.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Call{"bcm2835_spi_transfernb", {3}, {}, {}}));
    // Call's operator== compares name and arguments but not the bytes, hence this separate check.
    EXPECT_EQ(sent[0].tx, tx);

    // The same operation again, with one bit of the last byte read back wrong.
    fakebus::setMisoFlip(2, 0x01);
    // The flip alters what is read back, not what is sent: 2F 12 34 comes back as 2F 12 35, so the
    // operation fails although its frame was correct.
    EXPECT_EQ(row.call(driver), -1);
    // Skips the first operation's single call. A size of one then also shows that a mismatch
    // triggers no retry.
    sent = callsFrom(before + 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tx, tx);

    const std::vector<fakebus::Assertion> frames = fakebus::assertions();
    // A failed read-back still counts as a frame on the wire, so both operations appear here.
    ASSERT_EQ(frames.size(), 2u);
    for (const fakebus::Assertion& a : frames) {
        EXPECT_EQ(a.chipSelect, 0u);
        EXPECT_EQ(a.activeLevel, 0u);
        EXPECT_EQ(a.dataMode, 0u);
        EXPECT_EQ(a.bitCount(), 24u);
        EXPECT_EQ(a.word(), row.frame);
    }
    EXPECT_TRUE(fakebus::errors().empty());
    // Each operation prints its three trace lines before the frame goes out.
    const std::string trace = out.text();
    // Two operations at three lines each.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 6);
}

// Gives both values of updateDacReg's last argument: with true, DAC_ALL and 0x1234 give command 2,
// 0x2F1234; with false, DAC_A and 0x8000 give command 3, 0x308000. Power-up and power-down carry a
// zero value field.
INSTANTIATE_TEST_SUITE_P(
    AllCommands, OperationTest,
    ::testing::Values(
        OperationRow{"writeInputReg_A_0", [](ILtc2600& d) { return d.writeInputReg(DAC_A, 0); },
                     0x000000},
        OperationRow{"writeInputReg_G_ffff",
                     [](ILtc2600& d) { return d.writeInputReg(static_cast<dacID_t>(6), 0xFFFF); },
                     0x06FFFF},
        OperationRow{"powerUpDacReg_H",
                     [](ILtc2600& d) { return d.powerUpDacReg(static_cast<dacID_t>(7)); },
                     0x170000},
        OperationRow{"updateDacReg_all_1234",
                     [](ILtc2600& d) { return d.updateDacReg(DAC_ALL, 0x1234, true); }, 0x2F1234},
        OperationRow{"updateDacReg_A_8000",
                     [](ILtc2600& d) { return d.updateDacReg(DAC_A, 0x8000, false); }, 0x308000},
        OperationRow{"powerDownDacReg_all",
                     [](ILtc2600& d) { return d.powerDownDacReg(DAC_ALL); }, 0x4F0000}),
    [](const ::testing::TestParamInfo<OperationRow>& info) {
        // GoogleTest needs names that are unique within the suite and made of letters, digits and
        // underscores.
        return std::string(info.param.name);
    });

// ---- the read-back comparison of sendFrame, byte by byte ------------------

struct ReadBackRow {
    const char* name;
    Bytes frame;
    // Sets the read-back mode; run inside the test, after SetUp() has reset the bus.
    std::function<void()> miso;
    int result;
};

std::ostream& operator<<(std::ostream& os, const ReadBackRow& row)
{
    return os << row.name;
}

class ReadBackTest : public RealLtc2600Test, public ::testing::WithParamInterface<ReadBackRow> {};

TEST_P(ReadBackTest, ComparesAllThreeBytesAndLeavesTheFrameAlone)
{
    const ReadBackRow& row = GetParam();
    RealLtc2600 dac;
    row.miso();
    // A working copy, so that the comparison with row.frame afterwards reveals any write into the
    // caller's buffer.
    Bytes frame = row.frame;

    const size_t before = fakebus::calls().size();
    EXPECT_EQ((dac.*testsupport::sendFrameOf<RealLtc2600>())(frame.data()), row.result);

    EXPECT_EQ(frame, row.frame);
    const std::vector<Call> sent = callsFrom(before);
    ASSERT_EQ(sent.size(), 1u); // no retry
    EXPECT_EQ(sent[0], (Call{"bcm2835_spi_transfernb", {3}, {}, {}}));
    EXPECT_EQ(sent[0].tx, row.frame);
    EXPECT_EQ(fakebus::frames().size(), 1u);
}

// Returns the action instead of performing it: the table is built before the tests run, and
// SetUp() would wipe a setting made at that point.
std::function<void()> flip(unsigned index, uint8_t mask)
{
    return [=] { fakebus::setMisoFlip(index, mask); };
}

std::function<void()> fixed(uint8_t byte)
{
    return [=] { fakebus::setMisoFixed(byte); };
}

// The same mode that reset() leaves, made explicit for the table.
const std::function<void()> loopback = [] { fakebus::setMisoLoopback(); };

// A fixed read-back passes when it happens to equal the frame: 00 against 00 00 00 succeeds, but
// against 30 80 00 it fails. The FF rows cover bytes that are negative where char is signed, so a
// comparison mixing signed and unsigned values would show up here.
INSTANTIATE_TEST_SUITE_P(
    Frames, ReadBackTest,
    ::testing::Values(ReadBackRow{"zeros_loopback", {0x00, 0x00, 0x00}, loopback, 0},
                      ReadBackRow{"zeros_byte0_differs", {0x00, 0x00, 0x00}, flip(0, 0x01), -1},
                      ReadBackRow{"zeros_byte1_differs", {0x00, 0x00, 0x00}, flip(1, 0x80), -1},
                      ReadBackRow{"zeros_byte2_differs", {0x00, 0x00, 0x00}, flip(2, 0x01), -1},
                      ReadBackRow{"zeros_fixed_00", {0x00, 0x00, 0x00}, fixed(0x00), 0},
                      ReadBackRow{"zeros_fixed_ff", {0x00, 0x00, 0x00}, fixed(0xFF), -1},
                      ReadBackRow{"frame_loopback", {0x30, 0x80, 0x00}, loopback, 0},
                      ReadBackRow{"frame_byte0_differs", {0x30, 0x80, 0x00}, flip(0, 0x80), -1},
                      ReadBackRow{"frame_byte1_differs", {0x30, 0x80, 0x00}, flip(1, 0x80), -1},
                      ReadBackRow{"frame_byte2_differs", {0x30, 0x80, 0x00}, flip(2, 0xFF), -1},
                      ReadBackRow{"frame_fixed_00", {0x30, 0x80, 0x00}, fixed(0x00), -1},
                      ReadBackRow{"high_bytes_fixed_ff", {0xFF, 0xFF, 0xFF}, fixed(0xFF), 0},
                      ReadBackRow{"high_bytes_byte2_differs", {0xFF, 0xFF, 0xFF}, flip(2, 0x80),
                                  -1}),
    [](const ::testing::TestParamInfo<ReadBackRow>& info) { return std::string(info.param.name); });

// ---- copies, tear-down, a second driver -----------------------------------

TEST_F(RealLtc2600Test, CopyMakesNoBusCall)
{
    RealLtc2600 original;
    const size_t before = fakebus::calls().size();
    RealLtc2600 copy(original);
    // Checked while both objects are alive, so calls made by their destructors don't enter the
    // count.
    EXPECT_EQ(fakebus::calls().size(), before);
}

TEST_F(RealLtc2600Test, TearDownEndsSpiThenClosesAndANewDriverSetsUpAgain)
{
    ILtc2600* dac = new RealLtc2600();
    // Deleting through the interface pointer reaches RealLtc2600's tear-down only if ILtc2600's
    // destructor is virtual.
    delete dac;
    std::vector<Call> expected = kSetUpCalls;
    // SPI must end before the library closes; the bus model logs an error for bcm2835_spi_end
    // after bcm2835_close.
    expected.push_back({"bcm2835_spi_end", {}, {}, {}});
    expected.push_back({"bcm2835_close", {}, {}, {}});
    EXPECT_EQ(fakebus::calls(), expected);

    const size_t before = fakebus::calls().size();
    RealLtc2600 again;
    EXPECT_EQ(callsFrom(before), kSetUpCalls);
    CoutCapture out;
    EXPECT_EQ(again.powerUpDacReg(DAC_B), 0);
    // The first driver sent no frame, so the log holds just this one: command 1, address 1, value
    // 0.
    EXPECT_EQ(fakebus::frames(), std::vector<uint32_t>{0x110000});
    EXPECT_TRUE(fakebus::errors().empty());
}

// ---- SPI0 out of reach ----------------------------------------------------

struct ChildResult {
    // Stays -1 if the pipes can't be created, a value no exit status takes.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads to end of file and closes `fd`. End of file arrives only once no process holds the pipe's
// write end open.
std::string drain(int fd)
{
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// Runs `body` in a child process with its stdout and stderr captured.
ChildResult runInChild(const std::function<void()>& body)
{
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // Text still buffered at the fork would be copied into the child and printed a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        body();
        // _exit() does not flush stdio, so buffered text would be lost without this.
        std::fflush(nullptr);
        // Skips exit handlers and static destructors inherited from the test program. A `body`
        // that returns therefore never runs a handler it registered itself.
        _exit(0);
    }
    // While the parent keeps these write ends open, drain() would wait forever.
    close(out[1]);
    close(err[1]);
    ChildResult result;
    // The child's output is small: reading one pipe after the other is safe.
    result.out = drain(out[0]);
    result.err = drain(err[0]);
    int status = 0;
    // Waiting comes after draining, because a child blocked on a full pipe would never exit.
    waitpid(pid, &status, 0);
    // Exit statuses lie in 0-255, so adding 1000 keeps signals apart: signal 11 gives 1011.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    return result;
}

// The call list on standard error comes from an exit handler, so it also proves that the process
// ended through exit() and not by a signal or _exit(). It stops at bcm2835_spi_begin: after the
// failure there is no configuration, no bcm2835_spi_end and no bcm2835_close.
TEST_F(RealLtc2600Test, FailedSpiBeginEndsTheProcessWithStatus255)
{
    const ChildResult child = runInChild([] {
        fakebus::reset();
        fakebus::failSpiBegin(true);
        // Reports the calls made once the constructor has ended the process.
        std::atexit([] {
            for (const std::string& name : fakebus::callNames()) {
                std::fprintf(stderr, "%s\n", name.c_str());
            }
        });
        RealLtc2600 dac;
        // Reached only if the constructor returns; the extra calls and the line below would then
        // break the expectations on both streams.
        dac.updateDacReg(DAC_A, 0x8000, false);
        std::puts("constructor returned");
    });
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(child.out, kSpiMessage);
    EXPECT_EQ(child.err, "bcm2835_init\nbcm2835_spi_begin\n");
}

} // namespace
