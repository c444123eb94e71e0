// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's user-space SPI devices, /dev/spidev0.0 (CE0, the converter)
// and /dev/spidev0.1 (CE1, nothing behind it), emulated on the board's wire
// as the kernel's spidev, SPI core and controller driver answer them:
// spi-bcm2835 on a BCM2835 board, spi-dw on the RP1 of a Pi 5.
//
// The interception module opens a stand-in descriptor for either path
// (the real device is never opened) and hands its calls here:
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

#include <board/Host.h>
#include <board/Soc.h>

#include "Transfer.h"
#include "Wire.h"

namespace vboard {

class Spidev {
public:
    static constexpr uint32_t kDeviceMaxHz = 125000000;
    static constexpr uint32_t kBufferSize = 4096;

    /// `failAt`: the message (counted from 1 in this process) answered
    /// with EIO before it reaches the wire; 0 for none. `host` tells which
    /// descriptors are the devices.
    Spidev(Wire& wire, Soc soc, unsigned long long failAt, Host& host);

    /// Called when a chip select is released, with what that assertion carried.
    void onTransferEnd(std::function<void(const Transfer&)> fn) { onEnd_ = std::move(fn); }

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
    bool settingRequest(DeviceState& d, unsigned long request, void* arg, int& result);
    int messageRequest(int device, unsigned long request, const void* arg);
    int message(int device, const std::vector<spi_ioc_transfer>& xfers, bool counted);
    static int copyInMessage(const std::vector<spi_ioc_transfer>& xfers,
                             std::vector<std::vector<uint8_t>>& txData, uint64_t& total);
    static int validate(const DeviceState& d, const std::vector<spi_ioc_transfer>& xfers);
    void clockOut(int device, const std::vector<spi_ioc_transfer>& xfers,
                  const std::vector<std::vector<uint8_t>>& txData,
                  std::vector<std::vector<uint8_t>>& rxData);
    long halfDuplex(int fd, int access, spi_ioc_transfer x);
    Clock clockFor(uint32_t speedHz) const;
    void assertChipSelect(int device, const Clock& clock);
    void release(int device);
    void driveChipSelect(int device, bool active);

    Wire& wire_;
    Soc soc_;
    unsigned long long failAt_;
    Host& host_;
    unsigned long long messages_ = 0;
    DeviceState devices_[2];
    std::vector<Open> opens_;
    Assertion asserted_[2];
    std::function<void(const Transfer&)> onEnd_;
};

} // namespace vboard
