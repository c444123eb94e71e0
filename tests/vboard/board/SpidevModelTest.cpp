// SPDX-License-Identifier: GPL-3.0-or-later
// The spidev devices' model on its own, as the kernel's spidev, SPI core
// and controller drivers answer: the requests refused and their errors,
// a message's checks before anything reaches the wire, the divider each
// controller makes of a speed, the access a descriptor was opened with,
// and what the last close of a device forgets.
#include "Spidev.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "BoardBench.h"
#include "NamedRows.h"

namespace {

using boardtest::ConverterOnWire;
using boardtest::FakeHost;
using boardtest::WireRecord;
using vboard::Soc;
using vboard::Spidev;
using vboard::Transfer;

// The descriptors the tests use, each one of the devices.
constexpr int kRdwr0 = 10, kRdwr1 = 11, kPath0 = 12, kWronly0 = 13, kRdonly0 = 14;
// An address no program may read or write.
void* const kUnmapped = reinterpret_cast<void*>(8);

// Whether the system lets the model check the program's addresses
// (process_vm_readv on itself): where it does not, the model copies
// plainly and an address that points nowhere would fault.
bool copiesAreChecked()
{
    char from = 1, to = 0;
    iovec local{&to, 1}, remote{&from, 1};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == 1;
}

struct SpidevBench : ConverterOnWire {
    explicit SpidevBench(Soc soc = Soc::Bcm2835, unsigned long long failAt = 0)
        : spidev(wire, soc, failAt, host)
    {
        open(kRdwr0, 0, O_RDWR);
        open(kRdwr1, 1, O_RDWR);
        open(kPath0, 0, O_PATH);
        open(kWronly0, 0, O_WRONLY);
        open(kRdonly0, 0, O_RDONLY);
        wire.attach(record);
        spidev.onTransferEnd([this](const Transfer& t) { ended.push_back(t); });
    }
    void open(int fd, int device, int access)
    {
        host.devices[fd] = {device, access};
        spidev.opened(fd, device, access);
    }
    // The result of a request, or -errno.
    int request(int fd, unsigned long request, void* arg)
    {
        errno = 0;
        const int r = spidev.ioctl(fd, request, arg);
        return r < 0 ? -errno : r;
    }
    uint32_t speed(int fd)
    {
        uint32_t hz = 0;
        EXPECT_EQ(request(fd, SPI_IOC_RD_MAX_SPEED_HZ, &hz), 0);
        return hz;
    }
    FakeHost host;
    WireRecord record;
    Spidev spidev;
    std::vector<Transfer> ended;
};

struct RequestRow {
    const char* name;
    Soc soc;
    int fd;
    unsigned long request;
    uint32_t value;     // what the argument points to
    bool badArg;        // the argument points nowhere the program may read
    int result;         // 0, or -errno
};

NAMED_TABLE(SpidevRequests, RequestRow);

TEST_P(SpidevRequests, AnswerAsTheKernelDoes)
{
    const RequestRow& row = GetParam();
    SpidevBench bench(row.soc);
    if (row.badArg && !copiesAreChecked()) {
        GTEST_SKIP() << "process_vm_readv refused here: the model copies without checking";
    }
    uint32_t value = row.value;
    EXPECT_EQ(bench.request(row.fd, row.request, row.badArg ? kUnmapped : &value), row.result);
    EXPECT_TRUE(bench.record.changes.empty()); // no request but a message drives the wire
}

constexpr Soc k2835 = Soc::Bcm2835, k2712 = Soc::Bcm2712;

INSTANTIATE_TEST_SUITE_P(
    Rows, SpidevRequests,
    ::testing::Values(
        RequestRow{"mode_3", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_MODE_3, false, 0},
        RequestRow{"lsb_first_refused", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_LSB_FIRST, false, -EINVAL},
        RequestRow{"lsb_first_request", k2835, kRdwr0, SPI_IOC_WR_LSB_FIRST, 1, false, -EINVAL},
        RequestRow{"past_the_user_bits", k2835, kRdwr0, SPI_IOC_WR_MODE32, 1u << 17, false, -EINVAL},
        RequestRow{"loop_on_bcm2835", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_LOOP, false, -EINVAL},
        RequestRow{"loop_on_rp1", k2712, kRdwr0, SPI_IOC_WR_MODE32, SPI_LOOP, false, 0},
        RequestRow{"three_wire_on_bcm2835", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_3WIRE, false, 0},
        RequestRow{"three_wire_on_rp1", k2712, kRdwr0, SPI_IOC_WR_MODE32, SPI_3WIRE, false, -EINVAL},
        RequestRow{"dual_dropped", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_TX_DUAL, false, 0},
        RequestRow{"two_tx_widths", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_TX_DUAL | SPI_TX_QUAD, false, -EINVAL},
        RequestRow{"three_wire_dual", k2835, kRdwr0, SPI_IOC_WR_MODE32, SPI_3WIRE | SPI_RX_DUAL, false, -EINVAL},
        RequestRow{"bits_8", k2835, kRdwr0, SPI_IOC_WR_BITS_PER_WORD, 8, false, 0},
        RequestRow{"bits_0_is_8", k2835, kRdwr0, SPI_IOC_WR_BITS_PER_WORD, 0, false, 0},
        RequestRow{"bits_16", k2835, kRdwr0, SPI_IOC_WR_BITS_PER_WORD, 16, false, -EINVAL},
        RequestRow{"speed_0", k2835, kRdwr0, SPI_IOC_WR_MAX_SPEED_HZ, 0, false, -EINVAL},
        RequestRow{"speed_1_hz", k2835, kRdwr0, SPI_IOC_WR_MAX_SPEED_HZ, 1, false, 0},
        RequestRow{"write_from_nowhere", k2835, kRdwr0, SPI_IOC_WR_MODE, 0, true, -EFAULT},
        RequestRow{"read_to_nowhere", k2835, kRdwr0, SPI_IOC_RD_MAX_SPEED_HZ, 0, true, -EFAULT},
        RequestRow{"message_from_nowhere", k2835, kRdwr0, SPI_IOC_MESSAGE(1), 0, true, -EFAULT},
        RequestRow{"another_driver", k2835, kRdwr0, _IOW('x', 1, uint32_t), 0, false, -ENOTTY},
        RequestRow{"message_read_direction", k2835, kRdwr0,
                   _IOR(SPI_IOC_MAGIC, 0, char[sizeof(spi_ioc_transfer)]), 0, false, -ENOTTY},
        RequestRow{"message_of_a_part", k2835, kRdwr0, _IOW(SPI_IOC_MAGIC, 0, char[8]), 0, false, -EINVAL},
        RequestRow{"o_path_descriptor", k2835, kPath0, SPI_IOC_WR_MODE32, 0, false, -EBADF},
        RequestRow{"not_a_device", k2835, 99, SPI_IOC_WR_MODE32, 0, false, -EBADF},
        RequestRow{"write_only_sets", k2835, kWronly0, SPI_IOC_WR_MAX_SPEED_HZ, 1000000, false, 0}),
    ::vboardtest::RowName());

// One transfer of a message, by what it has.
struct Part {
    uint32_t len;
    bool tx = true, rx = false;
    uint8_t bits = 0, txNbits = 0, rxNbits = 0;
    bool badTx = false, badRx = false;
};

struct MessageRow {
    const char* name;
    std::vector<Part> parts;
    uint32_t mode;   // the device's mode, set first
    int result;      // the length, or -errno
    bool onTheWire;  // whether anything was clocked
    bool unmapped = false; // a buffer points nowhere the program may use
};

std::vector<Part> times(unsigned n, Part p) { return std::vector<Part>(n, p); }

std::vector<Part> both(unsigned tx, unsigned rx)
{
    std::vector<Part> parts = times(tx, Part{1});
    for (unsigned i = 0; i < rx; ++i) {
        parts.push_back(Part{1, false, true});
    }
    return parts;
}

NAMED_TABLE(SpidevMessages, MessageRow);

// spidev's and the core's checks come before the wire: a refused message
// clocks nothing. Only the copy back of what was read fails after it.
TEST_P(SpidevMessages, AreCheckedBeforeTheWire)
{
    const MessageRow& row = GetParam();
    SpidevBench bench;
    if (row.unmapped && !copiesAreChecked()) {
        GTEST_SKIP() << "process_vm_readv refused here: the model copies without checking";
    }
    uint32_t mode = row.mode;
    ASSERT_EQ(bench.request(kRdwr0, SPI_IOC_WR_MODE32, &mode), 0);
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<spi_ioc_transfer> xfers;
    for (const Part& p : row.parts) {
        buffers.emplace_back(p.len, 0x5A);
        spi_ioc_transfer x{};
        x.len = p.len;
        const auto address = reinterpret_cast<uintptr_t>(buffers.back().data());
        x.tx_buf = p.badTx ? reinterpret_cast<uintptr_t>(kUnmapped) : p.tx ? address : 0;
        x.rx_buf = p.badRx ? reinterpret_cast<uintptr_t>(kUnmapped) : p.rx ? address : 0;
        x.bits_per_word = p.bits;
        x.tx_nbits = p.txNbits;
        x.rx_nbits = p.rxNbits;
        xfers.push_back(x);
    }
    // SPI_IOC_MESSAGE(N) for this N.
    const unsigned long request = _IOC(_IOC_WRITE, SPI_IOC_MAGIC, 0, xfers.size() * sizeof(spi_ioc_transfer));
    EXPECT_EQ(bench.request(kRdwr0, request, xfers.data()), row.result);
    EXPECT_EQ(bench.record.count(vboard::SCLK) > 0, row.onTheWire);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpidevMessages,
    ::testing::Values(
        MessageRow{"a_frame", {Part{3}}, 0, 3, true},
        MessageRow{"bufsiz_whole", {Part{4096}}, 0, 4096, true},
        MessageRow{"past_bufsiz", {Part{4097}}, 0, -EMSGSIZE, false},
        // Each transfer takes 128 bytes at least in a bounce buffer, and
        // each direction has its own.
        MessageRow{"32_aligned_transfers", times(32, Part{1}), 0, 32, true},
        MessageRow{"33_aligned_transfers", times(33, Part{1}), 0, -EMSGSIZE, false},
        MessageRow{"32_each_way", both(32, 32), 0, 64, true},
        MessageRow{"no_buffers_no_room", times(33, Part{1, false, false}), 0, 33, false},
        MessageRow{"word_of_16_bits", {Part{2, true, false, 16}}, 0, -EINVAL, false},
        MessageRow{"word_of_7_bits", {Part{2, true, false, 7}}, 0, -EINVAL, false},
        MessageRow{"dual_tx", {Part{2, true, false, 8, 2}}, 0, -EINVAL, false},
        MessageRow{"dual_rx_without_rx", {Part{2, true, false, 8, 1, 2}}, 0, 2, true},
        MessageRow{"three_wire_full_duplex", {Part{2, true, true}}, SPI_3WIRE, -EINVAL, false},
        MessageRow{"three_wire_half_duplex", {Part{2, true, false}}, SPI_3WIRE, 2, true},
        MessageRow{"tx_from_nowhere", {Part{3, true, false, 0, 0, 0, true}}, 0, -EFAULT, false, true},
        MessageRow{"rx_to_nowhere_after_the_wire", {Part{3, false, true, 0, 0, 0, false, true}}, 0,
                   -EFAULT, true, true}),
    ::vboardtest::RowName());

struct ClockRow {
    const char* name;
    Soc soc;
    uint32_t speedHz;
    uint32_t divider;
};

NAMED_TABLE(SpidevClock, ClockRow);

// The device's speed as each controller driver divides it.
TEST_P(SpidevClock, DividesAsTheControllerDriver)
{
    const ClockRow& row = GetParam();
    SpidevBench bench(row.soc);
    uint32_t hz = row.speedHz;
    ASSERT_EQ(bench.request(kRdwr0, SPI_IOC_WR_MAX_SPEED_HZ, &hz), 0);
    const uint8_t byte = 0x30;
    ASSERT_EQ(bench.spidev.write(kRdwr0, &byte, 1), 1);
    ASSERT_EQ(bench.ended.size(), 1u);
    EXPECT_EQ(bench.ended[0].divider, row.divider);
    EXPECT_STREQ(bench.ended[0].dividerName, row.soc == k2835 ? "CDIV" : "SCKDV");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpidevClock,
    ::testing::Values(ClockRow{"bcm2835_device_maximum", k2835, 125000000, 2},
                      ClockRow{"bcm2835_clamped", k2835, 200000000, 2},
                      ClockRow{"bcm2835_1mhz", k2835, 1000000, 250},
                      ClockRow{"bcm2835_rounded_up_to_even", k2835, 3100000, 82},
                      ClockRow{"bcm2835_slowest", k2835, 3814, 65536},
                      ClockRow{"bcm2835_below_the_slowest", k2835, 1, 65536},
                      ClockRow{"rp1_clamped", k2712, 125000000, 2},
                      ClockRow{"rp1_1mhz", k2712, 1000000, 200},
                      ClockRow{"rp1_odd_rounded", k2712, 3000000, 68},
                      ClockRow{"rp1_slowest", k2712, 3052, 65532},
                      // Below 3052 Hz the 16-bit divider wraps, as on the chip.
                      ClockRow{"rp1_wraps", k2712, 3000, 1132}),
    ::vboardtest::RowName());

struct AccessRow {
    const char* name;
    int fd;
    long written, read; // each call's result, or -errno
};

NAMED_TABLE(SpidevAccess, AccessRow);

TEST_P(SpidevAccess, ReadAndWriteNeedTheOpensAccess)
{
    const AccessRow& row = GetParam();
    SpidevBench bench;
    uint8_t bytes[3] = {0x30, 0x80, 0x00};
    errno = 0;
    const long w = bench.spidev.write(row.fd, bytes, sizeof bytes);
    EXPECT_EQ(w < 0 ? -errno : w, row.written);
    errno = 0;
    const long r = bench.spidev.read(row.fd, bytes, sizeof bytes);
    EXPECT_EQ(r < 0 ? -errno : r, row.read);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpidevAccess,
                         ::testing::Values(AccessRow{"read_write", kRdwr0, 3, 3},
                                           AccessRow{"write_only", kWronly0, 3, -EBADF},
                                           AccessRow{"read_only", kRdonly0, -EBADF, 3},
                                           AccessRow{"o_path", kPath0, -EBADF, -EBADF},
                                           AccessRow{"not_a_device", 99, -EBADF, -EBADF}),
                         ::vboardtest::RowName());

// A write past bufsiz is refused whole, as spidev_write refuses it.
TEST(SpidevAccess, AWritePastTheBufferIsRefused)
{
    SpidevBench bench;
    const std::vector<uint8_t> big(Spidev::kBufferSize + 1);
    errno = 0;
    EXPECT_EQ(bench.spidev.write(kRdwr0, big.data(), big.size()), -1);
    EXPECT_EQ(errno, EMSGSIZE);
    EXPECT_EQ(bench.spidev.write(kRdwr0, big.data(), Spidev::kBufferSize), long(Spidev::kBufferSize));
}

// The speed set lives as long as a descriptor of the device: through a
// duplicate, and across a close made behind the model's back that the
// host no longer reports (fclose, close_range).
TEST(SpidevDescriptors, TheLastCloseForgetsTheSpeed)
{
    SpidevBench bench;
    uint32_t hz = 1000000;
    ASSERT_EQ(bench.request(kRdwr0, SPI_IOC_WR_MAX_SPEED_HZ, &hz), 0);
    bench.host.devices[20] = bench.host.devices[kRdwr0];
    bench.spidev.duplicated(kRdwr0, 20);
    for (int fd : {kRdwr0, kPath0, kWronly0, kRdonly0}) {
        bench.spidev.closed(fd);
        bench.host.devices.erase(fd);
    }
    EXPECT_EQ(bench.speed(20), 1000000u);
    EXPECT_EQ(bench.speed(kRdwr1), Spidev::kDeviceMaxHz); // the other device's own
    bench.host.devices.erase(20); // closed without the model seeing it
    bench.spidev.refresh();
    bench.open(30, 0, O_RDWR);
    EXPECT_EQ(bench.speed(30), Spidev::kDeviceMaxHz);
    errno = 0;
    EXPECT_EQ(bench.spidev.ioctl(20, SPI_IOC_RD_MAX_SPEED_HZ, &hz), -1);
    EXPECT_EQ(errno, EBADF);
}

// A descriptor inherited through execve is found by the host and takes
// the access its open asked for.
TEST(SpidevDescriptors, AnInheritedDescriptorIsTheDevice)
{
    SpidevBench bench;
    bench.host.devices[40] = {1, O_WRONLY};
    bench.spidev.refresh(40);
    const uint8_t byte = 0xFF;
    EXPECT_EQ(bench.spidev.write(40, &byte, 1), 1);
    ASSERT_EQ(bench.ended.size(), 1u);
    EXPECT_EQ(bench.ended[0].device, "spidev0.1");
    EXPECT_EQ(bench.ended[0].chipSelect, 1u);
}

// --spidev-fail: the message counted N fails with EIO and clocks nothing;
// read and write are not counted.
TEST(SpidevFailure, TheChosenMessageFailsBeforeTheWire)
{
    SpidevBench bench(k2835, 2);
    std::vector<uint8_t> frame = {0x30, 0x80, 0x00};
    spi_ioc_transfer x{};
    x.tx_buf = reinterpret_cast<uintptr_t>(frame.data());
    x.len = 3;
    EXPECT_EQ(bench.spidev.write(kRdwr0, frame.data(), 3), 3);
    EXPECT_EQ(bench.request(kRdwr0, SPI_IOC_MESSAGE(1), &x), 3);
    const size_t changes = bench.record.changes.size();
    EXPECT_EQ(bench.request(kRdwr0, SPI_IOC_MESSAGE(1), &x), -EIO);
    EXPECT_EQ(bench.record.changes.size(), changes);
    EXPECT_EQ(bench.request(kRdwr0, SPI_IOC_MESSAGE(1), &x), 3);
    EXPECT_EQ(bench.tally.accepted, 3u);
}

} // namespace
