// SPDX-License-Identifier: GPL-3.0-or-later
// The spidev devices' requests, checks and transfers, as the kernel's
// spidev, SPI core and controller drivers answer them.
#include "Spidev.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <board/Board.h>

#include "Shift.h"
#include "Spi0.h"

namespace vboard {

namespace {

// The mode bits spidev lets through (its SPI_MODE_MASK); any other is EINVAL.
constexpr uint32_t kUserModeMask = ((1u << 17) - 1) & ~SPI_CS_WORD;
// The bits each controller supports; the board's device trees give both
// controllers GPIO chip selects, for which the core adds SPI_CS_HIGH.
constexpr uint32_t kBcm2835ModeBits = SPI_CPOL | SPI_CPHA | SPI_CS_HIGH | SPI_NO_CS | SPI_3WIRE;
constexpr uint32_t kRp1ModeBits = SPI_CPOL | SPI_CPHA | SPI_LOOP | SPI_CS_HIGH;
// Dual, quad and octal lines the core drops with a warning rather than refuse.
constexpr uint32_t kMultiLineBits =
    SPI_TX_DUAL | SPI_TX_QUAD | SPI_TX_OCTAL | SPI_RX_DUAL | SPI_RX_QUAD | SPI_RX_OCTAL;
// Of these, at most one of each group (the core's no-rx/no-tx bits, which
// no program can set, are the third of each).
constexpr uint32_t kTxWidthBits = SPI_TX_DUAL | SPI_TX_QUAD;
constexpr uint32_t kRxWidthBits = SPI_RX_DUAL | SPI_RX_QUAD;
// spidev places each transfer of a message in its bounce buffers at the
// next multiple of the DMA alignment, ARCH_DMA_MINALIGN: 128 bytes on the
// 64-bit kernels of the boards.
constexpr uint64_t kBounceAlign = 128;
// What the core waits with the chip select released between two transfers
// when cs_change asks for it and no delay is given.
constexpr uint64_t kCsChangeGapNs = 10000;

// The clock that SCKDV divides on the RP1 (a BCM2712 board); the BCM2835's
// is SPI0's core clock.
constexpr uint64_t kRp1ReferenceHz = 200000000;

int fail(int err)
{
    errno = err;
    return -1;
}

void* toPointer(uint64_t address)
{
    return reinterpret_cast<void*>(static_cast<uintptr_t>(address));
}

// Copies between the program's memory and the emulation's as the kernel's
// copy_from_user and copy_to_user do: an address the program may not read
// or write gives EFAULT rather than a fault inside the emulation. Where the
// system refuses the calls, a plain copy.
bool copyIn(void* to, const void* from, size_t n)
{
    if (n == 0) {
        return true;
    }
    if (from == nullptr) {
        return false;
    }
    iovec local{to, n}, remote{const_cast<void*>(from), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(to, from, n);
        return true;
    }
    return got == static_cast<ssize_t>(n);
}

bool copyOut(void* to, const void* from, size_t n)
{
    if (n == 0) {
        return true;
    }
    if (to == nullptr) {
        return false;
    }
    iovec local{const_cast<void*>(from), n}, remote{to, n};
    const ssize_t put = process_vm_writev(getpid(), &local, 1, &remote, 1, 0);
    if (put < 0 && (errno == ENOSYS || errno == EPERM)) {
        std::memcpy(to, from, n);
        return true;
    }
    return put == static_cast<ssize_t>(n);
}

bool moreThanOne(uint32_t bits)
{
    return (bits & (bits - 1)) != 0;
}

} // namespace

Spidev::Spidev(Wire& wire, Soc soc, unsigned long long failAt, Host& host)
    : wire_(wire), soc_(soc), failAt_(failAt), host_(host)
{
}

const Spidev::Open* Spidev::find(int fd) const
{
    for (const Open& o : opens_) {
        if (o.fd == fd) {
            return &o;
        }
    }
    return nullptr;
}

void Spidev::opened(int fd, int device, int access)
{
    closed(fd);
    opens_.push_back(Open{fd, device, access});
}

void Spidev::duplicated(int from, int to)
{
    if (const Open* o = find(from)) {
        const Open copy = *o;
        opened(to, copy.device, copy.access);
    }
}

void Spidev::closed(int fd)
{
    for (size_t i = 0; i < opens_.size(); ++i) {
        if (opens_[i].fd == fd) {
            const int device = opens_[i].device;
            opens_.erase(opens_.begin() + static_cast<long>(i));
            lastClose(device);
            return;
        }
    }
}

// spidev_release at the device's last close forgets the speed it was
// given. A chip select that cs_change left asserted stays so: neither
// spidev nor the core touch it there.
void Spidev::lastClose(int device)
{
    for (const Open& o : opens_) {
        if (o.device == device) {
            return;
        }
    }
    devices_[device].speedHz = kDeviceMaxHz;
}

void Spidev::refresh(int fd)
{
    for (size_t i = 0; i < opens_.size();) {
        if (host_.spidevOf(opens_[i].fd) != opens_[i].device) {
            const int device = opens_[i].device;
            opens_.erase(opens_.begin() + static_cast<long>(i));
            lastClose(device);
        } else {
            ++i;
        }
    }
    const int device = host_.spidevOf(fd);
    if (device >= 0 && find(fd) == nullptr) {
        // Inherited through execve, or passed over a socket: the access
        // its open asked for.
        opens_.push_back(Open{fd, device, host_.spidevAccessOf(fd)});
    }
}

// What spi_setup accepts: the mode bits the controller has, the others but
// the multi-line ones refused. The chip selects are GPIO lines: spidev sets
// SPI_CS_HIGH in every mode written, and gpiolib keeps the line active low
// whatever that bit says.
int Spidev::setMode(DeviceState& d, uint32_t mode)
{
    mode |= SPI_CS_HIGH;
    if (moreThanOne(mode & kTxWidthBits) || moreThanOne(mode & kRxWidthBits)) {
        return fail(EINVAL);
    }
    if ((mode & SPI_3WIRE) && (mode & kMultiLineBits)) {
        return fail(EINVAL);
    }
    mode &= ~kMultiLineBits;
    const uint32_t supported = soc_ == Soc::Bcm2835 ? kBcm2835ModeBits : kRp1ModeBits;
    if (mode & ~supported) {
        return fail(EINVAL);
    }
    d.mode = mode;
    return 0;
}

int Spidev::ioctl(int fd, unsigned long request, void* arg)
{
    const Open* o = find(fd);
    if (o == nullptr || o->access == O_PATH) {
        return fail(EBADF); // an O_PATH descriptor reaches no driver
    }
    if (_IOC_TYPE(request) != SPI_IOC_MAGIC) {
        return fail(ENOTTY);
    }
    int result = 0;
    if (settingRequest(devices_[o->device], request, arg, result)) {
        return result;
    }
    return messageRequest(o->device, request, arg);
}

// The requests that read or set the device's mode, word size and speed;
// false for any other.
bool Spidev::settingRequest(DeviceState& d, unsigned long request, void* arg, int& result)
{
    uint8_t narrow = 0;
    uint32_t wide = 0;
    switch (request) {
    case SPI_IOC_RD_MODE:
    case SPI_IOC_RD_MODE32:
        // spidev hides the SPI_CS_HIGH it adds for a GPIO chip select.
        wide = d.mode & ~SPI_CS_HIGH;
        narrow = static_cast<uint8_t>(wide);
        result = (request == SPI_IOC_RD_MODE ? copyOut(arg, &narrow, 1) : copyOut(arg, &wide, 4))
            ? 0
            : fail(EFAULT);
        return true;
    case SPI_IOC_RD_LSB_FIRST:
        narrow = (d.mode & SPI_LSB_FIRST) ? 1 : 0;
        result = copyOut(arg, &narrow, 1) ? 0 : fail(EFAULT);
        return true;
    case SPI_IOC_RD_BITS_PER_WORD:
        result = copyOut(arg, &d.bits, 1) ? 0 : fail(EFAULT);
        return true;
    case SPI_IOC_RD_MAX_SPEED_HZ:
        result = copyOut(arg, &d.speedHz, 4) ? 0 : fail(EFAULT);
        return true;
    case SPI_IOC_WR_MODE:
    case SPI_IOC_WR_MODE32: {
        const bool byte = request == SPI_IOC_WR_MODE;
        if (!(byte ? copyIn(&narrow, arg, 1) : copyIn(&wide, arg, 4))) {
            result = fail(EFAULT);
            return true;
        }
        const uint32_t mode = byte ? narrow : wide;
        result = (mode & ~kUserModeMask) ? fail(EINVAL) : setMode(d, mode);
        return true;
    }
    case SPI_IOC_WR_LSB_FIRST:
        result = !copyIn(&narrow, arg, 1)
            ? fail(EFAULT)
            : setMode(d, narrow ? d.mode | SPI_LSB_FIRST : d.mode & ~SPI_LSB_FIRST);
        return true;
    case SPI_IOC_WR_BITS_PER_WORD:
        // 0 is the core's default, 8; both controllers here take 8 only.
        if (!copyIn(&narrow, arg, 1)) {
            result = fail(EFAULT);
        } else if (narrow != 0 && narrow != 8) {
            result = fail(EINVAL);
        } else {
            d.bits = 8;
            result = 0;
        }
        return true;
    case SPI_IOC_WR_MAX_SPEED_HZ:
        if (!copyIn(&wide, arg, 4)) {
            result = fail(EFAULT);
        } else if (wide == 0) {
            result = fail(EINVAL);
        } else {
            d.speedHz = wide;
            result = 0;
        }
        return true;
    }
    return false;
}

// SPI_IOC_MESSAGE(N): N struct spi_ioc_transfer, copied in whole first.
int Spidev::messageRequest(int device, unsigned long request, const void* arg)
{
    if (_IOC_NR(request) != _IOC_NR(SPI_IOC_MESSAGE(0)) || _IOC_DIR(request) != _IOC_WRITE) {
        return fail(ENOTTY);
    }
    const unsigned size = _IOC_SIZE(request);
    if (size % sizeof(spi_ioc_transfer) != 0) {
        return fail(EINVAL);
    }
    const unsigned count = size / sizeof(spi_ioc_transfer);
    if (count == 0) {
        return 0;
    }
    std::vector<spi_ioc_transfer> xfers(count);
    if (!copyIn(xfers.data(), arg, size)) {
        return fail(EFAULT);
    }
    return message(device, xfers, true);
}

Spidev::Clock Spidev::clockFor(uint32_t speedHz) const
{
    if (soc_ == Soc::Bcm2835) {
        // The core clamps to the controller's maximum, core / 2; then
        // spi-bcm2835: the fastest is CDIV 2, CDIV 0 (65536) the slowest.
        const uint64_t hz = speedHz > Spi0::kCoreClockHz / 2 ? Spi0::kCoreClockHz / 2 : speedHz;
        uint64_t cdiv;
        if (hz >= Spi0::kCoreClockHz / 2) {
            cdiv = 2;
        } else {
            cdiv = (Spi0::kCoreClockHz + hz - 1) / hz;
            cdiv += cdiv % 2;
            if (cdiv >= Spi0::kCdivZero) {
                cdiv = Spi0::kCdivZero;
            }
        }
        return Clock{static_cast<uint32_t>(cdiv), cdiv * 2}; // 4 ns a core clock
    }
    // spi-dw, after the core clamped the speed to the controller's maximum.
    const uint64_t hz = speedHz > kRp1ReferenceHz ? kRp1ReferenceHz : speedHz;
    uint16_t div = static_cast<uint16_t>(((kRp1ReferenceHz + hz - 1) / hz + 1) & 0xfffe);
    if (div == 0) {
        div = 2; // no 32-bit speed gives it; the chip would stop the clock
    }
    return Clock{div, uint64_t(div) / 2 * 5}; // 5 ns a reference clock
}

void Spidev::driveChipSelect(int device, bool active)
{
    const DeviceState& d = devices_[device];
    if (d.mode & SPI_NO_CS) {
        return;
    }
    // Active low on the wire: the device trees' GPIO flags, not the mode.
    wire_.set(device == 0 ? CE0 : CE1, !active);
}

void Spidev::assertChipSelect(int device, const Clock& clock)
{
    const DeviceState& d = devices_[device];
    Assertion& a = asserted_[device];
    wire_.set(SCLK, (d.mode & SPI_CPOL) != 0);
    wire_.advance(2 * clock.halfNs); // one idle period before the chip select
    a.transfer = Transfer{};
    Transfer& t = a.transfer;
    t.chipSelect = (d.mode & SPI_NO_CS) ? 3 : static_cast<unsigned>(device);
    t.reachedWire = true;
    t.mode = d.mode & (SPI_CPOL | SPI_CPHA);
    t.divider = clock.divider;
    t.sourceHz = soc_ == Soc::Bcm2835 ? Spi0::kCoreClockHz : kRp1ReferenceHz;
    t.dividerName = soc_ == Soc::Bcm2835 ? "CDIV" : "SCKDV";
    t.device = std::string(kSpidevPaths[device] + 5);
    t.startNs = wire_.now();
    driveChipSelect(device, true);
    a.held = true;
    a.halfNs = clock.halfNs;
}

void Spidev::release(int device)
{
    Assertion& a = asserted_[device];
    if (!a.held) {
        return;
    }
    wire_.advance(a.halfNs); // hold after the last edge
    driveChipSelect(device, false);
    a.held = false;
    if (onEnd_) {
        onEnd_(a.transfer);
    }
    a.transfer = Transfer{};
}

void Spidev::releaseChipSelects()
{
    release(0);
    release(1);
}

// spidev_message's checks, then the core's (__spi_validate), then the
// transfers on the wire, as spi_transfer_one_message runs them, then what
// was read copied back. `counted`: an SPI_IOC_MESSAGE, which --spidev-fail
// counts.
int Spidev::message(int device, const std::vector<spi_ioc_transfer>& xfers, bool counted)
{
    // The bytes to send, copied in as spidev fills its bounce buffer, and
    // those read back, copied out once the message is done.
    std::vector<std::vector<uint8_t>> txData(xfers.size()), rxData(xfers.size());
    uint64_t total = 0;
    const int refused = copyInMessage(xfers, txData, total);
    if (refused != 0) {
        return fail(refused);
    }
    const int invalid = validate(devices_[device], xfers);
    if (invalid != 0) {
        return fail(invalid);
    }
    if (counted && ++messages_ == failAt_) {
        Board::message(std::string(kSpidevPaths[device] + 5) + " : message "
                       + std::to_string(messages_) + " en échec (EIO, --spidev-fail), rien sur le fil");
        return fail(EIO);
    }
    clockOut(device, xfers, txData, rxData);
    for (size_t i = 0; i < xfers.size(); ++i) {
        if (xfers[i].rx_buf != 0
            && !copyOut(toPointer(xfers[i].rx_buf), rxData[i].data(), xfers[i].len)) {
            return fail(EFAULT); // after the wire, as spidev copies out last
        }
    }
    return static_cast<int>(total);
}

// spidev_message: the lengths against its bounce buffers, each direction
// on its own, and the bytes to send copied in; `total` gets the message's
// length. A transfer without buffers takes no room there: spidev checks
// only the buffers given. 0, or the error.
int Spidev::copyInMessage(const std::vector<spi_ioc_transfer>& xfers,
                          std::vector<std::vector<uint8_t>>& txData, uint64_t& total)
{
    uint64_t txTotal = 0, rxTotal = 0;
    for (size_t i = 0; i < xfers.size(); ++i) {
        const spi_ioc_transfer& x = xfers[i];
        total += x.len;
        if (total > INT_MAX || x.len > INT_MAX) {
            return EMSGSIZE;
        }
        const uint64_t aligned = (uint64_t(x.len) + kBounceAlign - 1) / kBounceAlign * kBounceAlign;
        if (x.rx_buf != 0 && (rxTotal += aligned) > kBufferSize) {
            return EMSGSIZE;
        }
        if (x.tx_buf != 0 && (txTotal += aligned) > kBufferSize) {
            return EMSGSIZE;
        }
        if (x.tx_buf != 0) {
            txData[i].resize(x.len);
            if (!copyIn(txData[i].data(), toPointer(x.tx_buf), x.len)) {
                return EFAULT;
            }
        }
    }
    return 0;
}

// The core's checks of each transfer against the device: 0, or EINVAL.
int Spidev::validate(const DeviceState& d, const std::vector<spi_ioc_transfer>& xfers)
{
    for (const spi_ioc_transfer& x : xfers) {
        const unsigned bits = x.bits_per_word ? x.bits_per_word : d.bits;
        if (bits != 8) {
            return EINVAL;
        }
        // The line widths are checked only for the directions a transfer
        // has: no dual, quad or octal lines on this device.
        if ((x.tx_buf != 0 && x.tx_nbits > 1) || (x.rx_buf != 0 && x.rx_nbits > 1)) {
            return EINVAL;
        }
        if ((d.mode & SPI_3WIRE) && x.tx_buf != 0 && x.rx_buf != 0) {
            return EINVAL; // one shared data line: half duplex only
        }
    }
    return 0;
}

// The transfers on the wire, each at its own speed, with the chip select
// released between them where cs_change asks; `rxData` gets what MISO
// gave for each transfer that reads. The core clocks nothing for a
// transfer without buffers.
void Spidev::clockOut(int device, const std::vector<spi_ioc_transfer>& xfers,
                      const std::vector<std::vector<uint8_t>>& txData,
                      std::vector<std::vector<uint8_t>>& rxData)
{
    const DeviceState& d = devices_[device];
    const size_t count = xfers.size();
    // The other device's select, if cs_change left it asserted, stays so:
    // the core selects this one beside it.
    const unsigned mode = d.mode & (SPI_CPOL | SPI_CPHA);
    Assertion& a = asserted_[device];
    for (size_t i = 0; i < count; ++i) {
        const spi_ioc_transfer& x = xfers[i];
        const Clock clock = clockFor(x.speed_hz ? x.speed_hz : d.speedHz);
        if (!a.held) {
            assertChipSelect(device, clock);
        }
        a.halfNs = clock.halfNs;
        const bool buffered = x.tx_buf != 0 || x.rx_buf != 0;
        if (!buffered && x.len != 0) {
            Board::message(std::string(kSpidevPaths[device] + 5) + " : transfert sans tampon de "
                           + std::to_string(x.len) + " octets, rien sur le fil");
        }
        const uint32_t clocked = buffered ? x.len : 0;
        if (x.rx_buf != 0) {
            rxData[i].resize(x.len);
        }
        for (uint32_t k = 0; k < clocked; ++k) {
            const uint8_t out = x.tx_buf != 0 ? txData[i][k] : 0; // no data: zeroes shifted out
            uint8_t in = shiftByte(wire_, out, mode, clock.halfNs);
            if (d.mode & SPI_LOOP) {
                in = out; // the controller's own loop, MISO ignored
            } else if (d.mode & SPI_3WIRE) {
                in = 0; // data in on MOSI, which nothing but the board drives
            }
            a.transfer.addByte(out, in);
            if (x.rx_buf != 0) {
                rxData[i][k] = in;
            }
        }
        a.transfer.clockNs += uint64_t(clocked) * 8 * 2 * clock.halfNs;
        a.transfer.addLength(clocked);
        wire_.advance(uint64_t(x.delay_usecs) * 1000);
        if (x.cs_change && i + 1 < count) {
            release(device);
            wire_.advance(kCsChangeGapNs);
        }
    }
    // cs_change on the last transfer leaves the device selected, for the
    // next message; otherwise the select is released now.
    if (!xfers[count - 1].cs_change) {
        release(device);
    }
}

// spidev_write and spidev_read: at most bufsiz bytes, one transfer at the
// device's speed, sending the bytes given or clocking out zeroes and
// returning what MISO gave. A descriptor opened without that access is
// refused as the kernel's VFS refuses it.
long Spidev::halfDuplex(int fd, int access, spi_ioc_transfer x)
{
    const Open* o = find(fd);
    if (o == nullptr || o->access == O_PATH || (o->access != O_RDWR && o->access != access)) {
        return fail(EBADF);
    }
    if (x.len > kBufferSize) {
        return fail(EMSGSIZE);
    }
    return message(o->device, {x}, false);
}

long Spidev::write(int fd, const void* data, size_t size)
{
    spi_ioc_transfer x{};
    x.tx_buf = reinterpret_cast<uintptr_t>(data);
    x.len = static_cast<uint32_t>(size > kBufferSize ? kBufferSize + 1 : size);
    return halfDuplex(fd, O_WRONLY, x);
}

long Spidev::read(int fd, void* data, size_t size)
{
    spi_ioc_transfer x{};
    x.rx_buf = reinterpret_cast<uintptr_t>(data);
    x.len = static_cast<uint32_t>(size > kBufferSize ? kBufferSize + 1 : size);
    return halfDuplex(fd, O_RDONLY, x);
}

} // namespace vboard
