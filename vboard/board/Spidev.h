// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's user-space SPI devices, /dev/spidev0.0 (CE0, the converter)
// and /dev/spidev0.1 (CE1, nothing behind it), emulated on the board's wire
// as the kernel's spidev, SPI core and controller driver answer them:
// spi-bcm2835 on a BCM2835 board, spi-dw on the RP1 of a Pi 5.
//
// Opening either path gives a stand-in descriptor, opened on a folder of
// the run that stands for the device (the real device is never opened);
// its requests are answered here:
//   SPI_IOC_RD/WR_MODE, _MODE32, _LSB_FIRST, _BITS_PER_WORD, _MAX_SPEED_HZ
//   SPI_IOC_MESSAGE(N) with the kernel's struct spi_ioc_transfer
//   read(2) and write(2), one half-duplex transfer each
// with the kernel's errors: EINVAL for a mode bit or word size the
// controller lacks (LSB first; words other than 8 bits) or for two line
// widths in one direction, EMSGSIZE past 4096 bytes (the spidev bufsiz) in
// either direction of one message, each transfer counted rounded up to
// 128 bytes (the DMA alignment of the boards' 64-bit kernels),
// ENOTTY for any other request, EFAULT for an argument or buffer the
// program may not read or write. Each chip-select
// assertion is logged as SPI0's are, and the converter sees the same wire.
//
// The clock of a transfer: speed_hz, or the device's speed (125 MHz, the
// spi-max-frequency of the boards' device trees, until WR_MAX_SPEED_HZ)
// when it is 0, divided as the controller driver divides it:
//   BCM2835  250 MHz core clock, even CDIV = ceil(250 MHz / speed) rounded
//            up to even; 125 MHz and above give CDIV 2, 3814 Hz and below CDIV 0
//            (65536, 3.8 kHz), as spi-bcm2835 does, after the core clamped
//            the speed to the controller's maximum, core / 2.
//   RP1      200 MHz reference clamped by the core to 200 MHz, even divider
//            (ceil(200 MHz / speed) + 1) & 0xfffe in the 16-bit register,
//            as spi-dw computes it: 100 MHz at most, and below 3052 Hz the
//            divider wraps as on the chip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <linux/spi/spidev.h>
#include <sys/stat.h>

#include "Soc.h"
#include "Spi0.h"
#include "Wire.h"

namespace vboard {

class Board;

/// Where the run keeps the stand-ins of the two devices: the folders
/// spidev0.0 and spidev0.1 of `folder` (vboard's run folder). A
/// descriptor is one of the devices exactly when it refers to one of
/// them, whatever opened, closed, duplicated or reused its number, and in
/// whatever process of the run (fork, execve). "" (or folders that are
/// not there) leaves the devices refused.
void setSpidevStandIns(const std::string& folder);
/// 0 or 1 when `fd` refers to that device's stand-in; -1 otherwise.
int spidevOfDescriptor(int fd);
/// Whether this process may hold a stand-in at all: one was opened here,
/// or inherited. Keeps the checks off every other read and write.
bool spidevInUse();
/// The access the open of stand-in `fd` asked for (O_RDONLY, O_WRONLY,
/// O_RDWR or O_PATH), kept with its open file across dup, fork and execve.
int spidevAccessOf(int fd);

class Spidev {
public:
    static constexpr uint32_t kDeviceMaxHz = 125000000;
    static constexpr uint32_t kBufferSize = 4096;

    /// `failAt`: the message (counted from 1 in this process) answered
    /// with EIO before it reaches the wire; 0 for none.
    Spidev(Wire& wire, Soc soc, unsigned long long failAt);

    /// Called when a chip select is released, with what that assertion carried.
    void onTransferEnd(std::function<void(const Transfer&)> fn) { onEnd_ = std::move(fn); }

    /// 0 for /dev/spidev0.0, 1 for /dev/spidev0.1, -1 for any other path;
    /// `path` relative to `dirfd` (or AT_FDCWD), under whatever name.
    static int deviceOf(int dirfd, const char* path);

    /// The descriptors of this process on the devices, with the access
    /// the open asked for (O_RDONLY, O_WRONLY, O_RDWR or O_PATH); the
    /// last one of a device to go makes the device forget its speed.
    void opened(int fd, int device, int access);
    void duplicated(int from, int to);
    void closed(int fd);
    /// Forgets the descriptors closed or reused behind the C library's
    /// close (fclose of a stream, close_range, a raw system call), as
    /// closes; a descriptor found on a device is added.
    void refresh(int fd = -1);

    /// Answers a request on a descriptor of a device: the ioctl's result,
    /// -1 with errno set.
    int ioctl(int fd, unsigned long request, void* arg);
    /// write(2) and read(2): one half-duplex transfer at the device's
    /// speed, as spidev makes of them.
    long write(int fd, const void* data, size_t size);
    long read(int fd, void* data, size_t size);

    /// Releases the chip selects that a message's last cs_change left asserted.
    void releaseChipSelects();
    /// Whether a message's last cs_change left a chip select asserted.
    bool holdsChipSelect() const { return asserted_[0].held || asserted_[1].held; }
    /// In a forked child: its own count of messages for --spidev-fail, and
    /// no chip select held: one held at the fork stays the parent's.
    void forked()
    {
        messages_ = 0;
        asserted_[0] = Assertion{};
        asserted_[1] = Assertion{};
    }

private:
    struct DeviceState {
        uint32_t mode = SPI_CS_HIGH; // set by the core for a GPIO chip select
        uint8_t bits = 8;
        uint32_t speedHz = kDeviceMaxHz;
    };
    struct Open {
        int fd;
        int device;
        int access;
    };
    // What one transfer's speed becomes on the controller.
    struct Clock {
        uint32_t divider;
        uint64_t halfNs; // half a clock period
    };
    // A chip select asserted, and what it carries until released.
    struct Assertion {
        bool held = false;
        uint64_t halfNs = 0;
        Transfer transfer;
    };

    const Open* find(int fd) const;
    void lastClose(int device);
    int setMode(DeviceState& d, uint32_t mode);
    int message(int device, const std::vector<spi_ioc_transfer>& xfers, bool counted);
    long halfDuplex(int fd, int access, spi_ioc_transfer x);
    Clock clockFor(uint32_t speedHz) const;
    void assertChipSelect(int device, const Clock& clock);
    void release(int device);
    void driveChipSelect(int device, bool active);

    Wire& wire_;
    Soc soc_;
    unsigned long long failAt_;
    unsigned long long messages_ = 0;
    DeviceState devices_[2];
    std::vector<Open> opens_;
    Assertion asserted_[2];
    std::function<void(const Transfer&)> onEnd_;
};

/// The hooks of the C library's entry points. Each returns false, doing
/// nothing, for a path or descriptor that is not an emulated spidev device.
/// Without a board (no emulation on this machine) the devices are refused,
/// never opened for real.
bool spidevOpen(Board* board, int dirfd, const char* path, int flags, int& fd);
bool spidevIoctl(Board* board, int fd, unsigned long request, void* arg, int& result);
bool spidevWrite(Board* board, int fd, const void* data, size_t size, long& result);
bool spidevRead(Board* board, int fd, void* data, size_t size, long& result);
/// stat, lstat, fstatat, statx (the device's name; `flags` of fstatat),
/// and fstat (AT_EMPTY_PATH with "": the descriptor `dirfd`): a character
/// device, as the kernel shows the node.
bool spidevStat(Board* board, int dirfd, const char* path, int flags, struct statx* st, int& result);
bool spidevAccess(Board* board, int dirfd, const char* path, int& result);
void spidevClose(Board* board, int fd);
void spidevDup(Board* board, int from, int to);

} // namespace vboard
