// SPDX-License-Identifier: GPL-3.0-or-later
// SpidevLtc2600 in-process, on a stand-in for the kernel's SPI device: this
// test program defines ioctl(), which libdacdrive's calls bind to, and
// answers for one regular file as spidev would; every other descriptor goes
// to the kernel. The set-up's requests, each frame's one message with its
// one transfer, the read-back, a refused transfer, set-up failures, and
// copies that own their descriptor.
#include <dacdrive/SpidevLtc2600.h>

#include <testsupport/CoutCapture.h>
#include <testsupport/SendFrameAccess.h>
#include <testsupport/Process.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Runs the driver against a temporary file instead of SPI hardware. The fixture stores the file's
// device and inode numbers in the global standIn; an ioctl on any descriptor of that file goes to
// answer(), which logs the request and replies as standIn's fields direct. Tests therefore set the
// reply fields before the call they should affect, then compare the driver's results with the
// logged requests and messages. Set-up failures run in a forked child, which inherits standIn as a
// copy and reports back through a pipe and its exit status.
template struct testsupport::SendFrameAccess<SpidevLtc2600, &SpidevLtc2600::sendFrame>;

namespace {

// ---- the stand-in ------------------------------------------------------------

struct Request {
    unsigned long request;
    // Stays 0 for reads and messages, whose argument is not decoded into it.
    uint32_t value;    // the byte or word written, for the WR requests
    bool closeOnExec;  // of the descriptor, at the time of the call
    bool readWrite;
};

// The transfer's tx_buf and rx_buf are plain addresses that may no longer be valid once the call
// has returned, so a test may compare them but must take the bytes from tx.
struct Message {
    int fd;
    spi_ioc_transfer transfer;
    std::vector<uint8_t> tx;
};

struct StandIn {
    // Together with ino this identifies the file itself, so a descriptor opened later by a copied
    // driver is recognised too.
    dev_t dev = 0;
    ino_t ino = 0;
    // Replies.
    int failRequest = 0;          // 0, or the errno of every SPI_IOC_MESSAGE
    // Also refuses SPI_IOC_WR_MODE32.
    int failMode = 0;             // errno of SPI_IOC_WR_MODE
    int failBits = 0;             // errno of SPI_IOC_WR_BITS_PER_WORD
    uint8_t modeReadBack = 0xFF;  // 0xFF: what was written
    int flipByte = -1;            // the read-back byte that differs, -1 none
    // What was asked.
    uint8_t mode = 0xAA;
    // In call order, refused requests and messages included.
    std::vector<Request> requests;
    std::vector<Message> messages;
};

// Global because ioctl() has a fixed signature and no other way to reach the test's settings.
StandIn standIn;

// A closed descriptor fails fstat and so counts as foreign: its ioctl goes to the kernel and fails
// there.
bool isStandIn(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == standIn.dev && st.st_ino == standIn.ino;
}

// Follows the C library's convention, -1 with the reason in errno, so the driver sees a refusal as
// it would from the kernel.
int fail(int err)
{
    errno = err;
    return -1;
}

// Logs the request before choosing a reply, so that refused and unknown requests can be checked as
// well.
int answer(int fd, unsigned long request, void* arg)
{
    const int fdFlags = fcntl(fd, F_GETFD);
    const int flFlags = fcntl(fd, F_GETFL);
    // The access mode is a field, not a set of flags: O_RDONLY is 0, so the masked value has to be
    // compared whole.
    Request seen{request, 0, (fdFlags & FD_CLOEXEC) != 0, (flFlags & O_ACCMODE) == O_RDWR};
    // The pointer's target is one byte for these two requests and 32 bits for the next two;
    // reading the wrong width would take in neighbouring bytes or lose some.
    if (request == SPI_IOC_WR_MODE || request == SPI_IOC_WR_BITS_PER_WORD) {
        seen.value = *static_cast<uint8_t*>(arg);
    } else if (request == SPI_IOC_WR_MODE32 || request == SPI_IOC_WR_MAX_SPEED_HZ) {
        seen.value = *static_cast<uint32_t*>(arg);
    }
    standIn.requests.push_back(seen);

    if (request == SPI_IOC_WR_MODE) {
        if (standIn.failMode != 0) {
            return fail(standIn.failMode);
        }
        standIn.mode = static_cast<uint8_t>(seen.value);
        return 0;
    }
    if (request == SPI_IOC_WR_MODE32) {
        if (standIn.failMode != 0) {
            return fail(standIn.failMode);
        }
        standIn.mode = static_cast<uint8_t>(seen.value);
        return 0;
    }
    if (request == SPI_IOC_RD_MODE) {
        *static_cast<uint8_t*>(arg) = standIn.modeReadBack == 0xFF ? standIn.mode : standIn.modeReadBack;
        return 0;
    }
    if (request == SPI_IOC_WR_BITS_PER_WORD) {
        // A set failBits wins; otherwise 8 is the one word size accepted.
        return standIn.failBits != 0 ? fail(standIn.failBits) : (seen.value == 8 ? 0 : fail(EINVAL));
    }
    // The request number encodes the size of its argument, so a message of two transfers has
    // another number and ends at ENOTTY below.
    if (request == SPI_IOC_MESSAGE(1)) {
        const spi_ioc_transfer* t = static_cast<const spi_ioc_transfer*>(arg);
        // The kernel structure holds addresses as 64-bit integers; uintptr_t brings them to
        // pointer width first.
        const uint8_t* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t->tx_buf));
        Message m{fd, *t, std::vector<uint8_t>(tx, tx + t->len)};
        // Recorded before the refusal, so a refused frame still counts as one message.
        standIn.messages.push_back(m);
        if (standIn.failRequest != 0) {
            return fail(standIn.failRequest);
        }
        uint8_t* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t->rx_buf));
        for (uint32_t i = 0; i < t->len; ++i) {
            // Echoes what was sent, with the lowest bit inverted in the chosen byte: flipByte 0
            // turns 0x30 into 0x31. The index is cast to int so that -1 matches no byte.
            rx[i] = static_cast<uint8_t>(tx[i] ^ (static_cast<int>(i) == standIn.flipByte ? 0x01 : 0x00));
        }
        // Like spidev, success returns the number of bytes transferred, 3 for a frame, not 0.
        return static_cast<int>(t->len);
    }
    // A speed request also ends here, logged but refused.
    return fail(ENOTTY);
}

} // namespace

// The library's ioctl calls land here.
extern "C" int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (isStandIn(fd)) {
        return answer(fd, request, arg);
    }
    // Calling ioctl() here would recurse into this function. syscall() also returns -1 and sets
    // errno on failure, so other callers notice no difference.
    return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

namespace {

using testsupport::CoutCapture;

// Standard error's text while the object lives.
class StderrCapture {
public:
    StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO))
    {
        // Text buffered earlier must go to the old destination before descriptor 2 is redirected.
        fflush(stderr);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file_);
    }
    // Ends the capture: later output goes to the original standard error. A second call returns
    // the same text, because the file is rewound each time.
    std::string text()
    {
        restore();
        std::string s;
        std::rewind(file_);
        char chunk[256];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
            s.append(chunk, n);
        }
        return s;
    }

private:
    // Flushes while descriptor 2 still points at the file, so buffered text is not lost to the
    // original stream. Setting saved_ to -1 makes the destructor's call after text() do nothing.
    void restore()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    FILE* file_;
    int saved_;
};

class SpidevTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        device = dir.file("spidev0.0");
        // The temporary stream closes at the end of the statement, so the file exists when stat()
        // looks for it.
        std::ofstream(device) << "stand-in\n";
        struct stat st;
        ASSERT_EQ(stat(device.c_str(), &st), 0);
        // Resets replies and logs first; doing it after the next two lines would wipe the file's
        // identity.
        standIn = StandIn();
        standIn.dev = st.st_dev;
        standIn.ino = st.st_ino;
    }
    void TearDown() override { standIn = StandIn(); }

    testsupport::TempDir dir{"spidev"};
    std::string device;
};

TEST_F(SpidevTest, SetUpAsksMode0And8BitsReadsTheModeBackAndLeavesTheSpeedAlone)
{
    SpidevLtc2600 dac(device.c_str(), 31250000);
    ASSERT_EQ(standIn.requests.size(), 3u);
    EXPECT_EQ(standIn.requests[0].request, static_cast<unsigned long>(SPI_IOC_WR_MODE));
    EXPECT_EQ(standIn.requests[0].value, static_cast<uint32_t>(SPI_MODE_0));
    EXPECT_EQ(standIn.requests[1].request, static_cast<unsigned long>(SPI_IOC_WR_BITS_PER_WORD));
    EXPECT_EQ(standIn.requests[1].value, 8u);
    EXPECT_EQ(standIn.requests[2].request, static_cast<unsigned long>(SPI_IOC_RD_MODE));
    for (const Request& r : standIn.requests) {
        EXPECT_TRUE(r.closeOnExec);
        EXPECT_TRUE(r.readWrite);
        EXPECT_NE(r.request, static_cast<unsigned long>(SPI_IOC_WR_MAX_SPEED_HZ));
    }
    EXPECT_EQ(dac.lastTransferError(), 0);
    EXPECT_EQ(dac.speedHz(), 31250000u);
    // Building the driver sends no frame to the converter.
    EXPECT_TRUE(standIn.messages.empty());
}

struct FrameRow {
    std::string name;
    uint32_t speedHz;        // 0: the default
    int flipByte;            // read-back byte that differs, -1 none
    int failErrno;           // the message refused with it, 0 not
    int (*operation)(ILtc2600&);
    std::vector<uint8_t> frame;
    int result;
    std::string err;
    std::string trace; // the three lines, whatever the link did
};

// GoogleTest prints a failing parameter through this operator.
std::ostream& operator<<(std::ostream& os, const FrameRow& row)
{
    return os << row.name;
}

class SpidevFrames : public SpidevTest, public ::testing::WithParamInterface<FrameRow> {};

TEST_P(SpidevFrames, OneMessageOfOneThreeByteTransferPerFrame)
{
    const FrameRow& row = GetParam();
    standIn.flipByte = row.flipByte;
    standIn.failRequest = row.failErrno;
    SpidevLtc2600 dac = row.speedHz == 0 ? SpidevLtc2600(device.c_str())
                                         : SpidevLtc2600(device.c_str(), row.speedHz);
    // Counted after construction, so the frame's own request can be told from those of the set-up.
    const size_t setUpRequests = standIn.requests.size();

    CoutCapture out;
    StderrCapture err;
    const int result = row.operation(dac);
    const std::string errText = err.text();
    const std::string trace = out.text();

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(errText, row.err);
    // A read-back mismatch also returns -1 but leaves this at 0, which separates it from a refused
    // transfer.
    EXPECT_EQ(dac.lastTransferError(), row.failErrno);
    EXPECT_EQ(trace, row.trace);

    ASSERT_EQ(standIn.messages.size(), 1u);
    ASSERT_EQ(standIn.requests.size(), setUpRequests + 1);
    EXPECT_EQ(standIn.requests.back().request, static_cast<unsigned long>(SPI_IOC_MESSAGE(1)));
    const Message& m = standIn.messages[0];
    EXPECT_EQ(m.tx, row.frame);
    EXPECT_NE(m.transfer.rx_buf, 0u);
    // With one shared buffer the echo would overwrite the frame, and the driver would compare the
    // bytes with themselves.
    EXPECT_NE(m.transfer.rx_buf, m.transfer.tx_buf);
    EXPECT_EQ(m.transfer.len, 3u);
    EXPECT_EQ(m.transfer.speed_hz, row.speedHz == 0 ? 1000000u : row.speedHz);
    EXPECT_EQ(m.transfer.bits_per_word, 8u);
    EXPECT_EQ(m.transfer.cs_change, 0u);
    EXPECT_EQ(m.transfer.delay_usecs, 0u);
    EXPECT_EQ(m.transfer.tx_nbits, 0u);
    EXPECT_EQ(m.transfer.rx_nbits, 0u);
    EXPECT_EQ(m.transfer.word_delay_usecs, 0u);
    EXPECT_EQ(m.transfer.pad, 0u);
}

// Command 3 on channel 0 gives 0x30, then the value's high and low bytes, 0x80 and 0x00.
int write3n0x8000(ILtc2600& dac) { return dac.updateDacReg(DAC_A, 0x8000, false); }
// Command 4 on channel 15 gives 0x4F; no value is carried, so both other bytes are 0.
int powerDownAll(ILtc2600& dac) { return dac.powerDownDacReg(DAC_ALL); }

// 32768 * 5 / 65535 is 2.500038, printed with six significant digits as 2.50004.
const std::string kWriteTrace = "cmd : WRITE_TO_AND_UPDATE_N\n ch : DAC A (pin 2)\nval : 32768 (0x8000) -> 2.50004 V\n";
const std::string kPowerDownTrace = "cmd : POWER_DOWN_N\nch  : All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)\nval : DON'T CARE\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, SpidevFrames, ::testing::Values(
    FrameRow{"read_back_equal", 0, -1, 0, write3n0x8000, {0x30, 0x80, 0x00}, 0, "", kWriteTrace},
    FrameRow{"zero_bytes_compared_too", 31250000, -1, 0, powerDownAll, {0x4F, 0x00, 0x00}, 0, "", kPowerDownTrace},
    FrameRow{"first_byte_differs", 0, 0, 0, write3n0x8000, {0x30, 0x80, 0x00}, -1, "", kWriteTrace},
    FrameRow{"last_byte_differs", 1, 2, 0, powerDownAll, {0x4F, 0x00, 0x00}, -1, "", kPowerDownTrace},
    // Refused by the kernel: a frame that never left, told apart by its errno.
    FrameRow{"transfer_refused", 0, -1, EIO, write3n0x8000, {0x30, 0x80, 0x00}, -1,
             "SPI_IOC_MESSAGE: Input/output error\n", kWriteTrace},
    FrameRow{"transfer_too_fast", 50000000, -1, EINVAL, powerDownAll, {0x4F, 0x00, 0x00}, -1,
             "SPI_IOC_MESSAGE: Invalid argument\n", kPowerDownTrace}),
    [](const ::testing::TestParamInfo<FrameRow>& info) { return info.param.name; });
// clang-format on

TEST_F(SpidevTest, ATransferAfterARefusedOneClearsTheError)
{
    SpidevLtc2600 dac(device.c_str());
    uint8_t frame[3] = {0x10, 0x00, 0x00};
    StderrCapture err;
    standIn.failRequest = EIO;
    EXPECT_EQ((dac.*testsupport::sendFrameOf<SpidevLtc2600>())(frame), -1);
    EXPECT_EQ(dac.lastTransferError(), EIO);
    standIn.failRequest = 0;
    EXPECT_EQ((dac.*testsupport::sendFrameOf<SpidevLtc2600>())(frame), 0);
    EXPECT_EQ(dac.lastTransferError(), 0);
    // The frame is only read.
    EXPECT_EQ(frame[0], 0x10);
    // One line for two transfers: the successful one writes nothing.
    EXPECT_EQ(err.text(), "SPI_IOC_MESSAGE: Input/output error\n");
}

TEST_F(SpidevTest, CopiesOwnADescriptorOfTheirOwn)
{
    uint8_t frame[3] = {0x30, 0x80, 0x00};
    auto* original = new SpidevLtc2600(device.c_str(), 2000000);
    SpidevLtc2600 copy(*original);
    SpidevLtc2600 assigned(device.c_str());
    // The target already has a descriptor and the default speed; the assignment must bring over
    // 2000000 Hz, checked below.
    assigned = copy;
    // Closes the original's descriptor before the copies are used; a copy that merely shared the
    // number would fail its transfer.
    delete original;

    EXPECT_EQ((copy.*testsupport::sendFrameOf<SpidevLtc2600>())(frame), 0);
    EXPECT_EQ((assigned.*testsupport::sendFrameOf<SpidevLtc2600>())(frame), 0);
    ASSERT_EQ(standIn.messages.size(), 2u);
    EXPECT_NE(standIn.messages[0].fd, standIn.messages[1].fd);
    EXPECT_EQ(standIn.messages[1].transfer.speed_hz, 2000000u);
    // Each descriptor is close-on-exec, as the first.
    EXPECT_TRUE(standIn.requests.back().closeOnExec);

    // Assigning to itself keeps the descriptor.
    SpidevLtc2600& self = assigned;
    assigned = self;
    EXPECT_EQ((assigned.*testsupport::sendFrameOf<SpidevLtc2600>())(frame), 0);
    EXPECT_EQ(standIn.messages.back().fd, standIn.messages[1].fd);
}

TEST_F(SpidevTest, TheDestructorClosesTheDevice)
{
    uint8_t frame[3] = {0x30, 0x80, 0x00};
    int fd = -1;
    {
        SpidevLtc2600 dac(device.c_str());
        EXPECT_EQ((dac.*testsupport::sendFrameOf<SpidevLtc2600>())(frame), 0);
        fd = standIn.messages.back().fd;
        EXPECT_NE(fcntl(fd, F_GETFD), -1);
    }
    // Nothing opens a file after the block ends, so the number is still unused and EBADF shows
    // that the destructor closed it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

// ---- set-up failures, in a child that the driver ends -------------------------

struct SetUpRow {
    std::string name;
    int failMode;
    int failBits;
    uint8_t modeReadBack;
    int status;        // 0: the driver was built
    std::string out;   // "@" stands for the device
};

std::ostream& operator<<(std::ostream& os, const SetUpRow& row)
{
    return os << row.name;
}

class SpidevSetUp : public SpidevTest, public ::testing::WithParamInterface<SetUpRow> {};

TEST_P(SpidevSetUp, EndsWithTheMessageAndStatus255)
{
    const SetUpRow& row = GetParam();
    standIn.failMode = row.failMode;
    standIn.failBits = row.failBits;
    standIn.modeReadBack = row.modeReadBack;

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // Otherwise the child would inherit pending test output and flush it into the pipe as well.
    fflush(stdout);
    // The driver ends its process when set-up fails, which would take the whole test program with
    // it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        SpidevLtc2600 dac(device.c_str());
        // _exit() does not flush stdio, so this must come first or any text the driver printed
        // would be missing from the comparison.
        fflush(stdout);
        _exit(0);
    }
    // While the parent holds a write end, read() never reports end of file and the loop below
    // would hang.
    close(out[1]);
    std::string text;
    char chunk[256];
    ssize_t n = 0;
    // Reads to end of file before waiting, so the child cannot block on a full pipe while the
    // parent waits for it.
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), row.status);

    std::string expected = row.out;
    // The path is new for each run, so it is filled in here; the row that succeeds expects no text
    // and has no mark to replace.
    const size_t at = expected.find('@');
    if (at != std::string::npos) {
        expected.replace(at, 1, device);
    }
    EXPECT_EQ(text, expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, SpidevSetUp, ::testing::Values(
    SetUpRow{"mode_refused", EINVAL, 0, 0xFF, 255,
             "\nLe périphérique @ refuse le mode SPI 0 sur 8 bits : Invalid argument.\n"},
    SetUpRow{"word_size_refused", 0, EINVAL, 0xFF, 255,
             "\nLe périphérique @ refuse le mode SPI 0 sur 8 bits : Invalid argument.\n"},
    SetUpRow{"mode_read_back_differs", 0, 0, SPI_MODE_3, 255,
             "\nLe périphérique @ garde le mode 0x03 au lieu du mode SPI 0.\n"},
    SetUpRow{"lsb_first_read_back", 0, 0, SPI_LSB_FIRST, 255,
             "\nLe périphérique @ garde le mode 0x08 au lieu du mode SPI 0.\n"},
    // A GPIO chip select may show as active high: not the wire's mode.
    SetUpRow{"chip_select_level_is_the_kernels", 0, 0, SPI_CS_HIGH, 0, ""}),
    [](const ::testing::TestParamInfo<SetUpRow>& info) { return info.param.name; });
// clang-format on

} // namespace
