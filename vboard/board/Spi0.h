// SPDX-License-Identifier: GPL-3.0-or-later
// The SPI0 controller, as the BCM2835 ARM Peripherals manual describes its
// polled mode: the CS register (chip select, CPHA, CPOL, CLEAR, CSPOL, TA,
// CSPOL0-2 and the status bits DONE, RXD, TXD, RXR, RXF), 16-deep TX and RX
// FIFOs, and the clock divider (CDIV 0 means 65536, from a 250 MHz core
// clock). Bytes written while TA is set are shifted out at once, MSB first,
// in the mode CPOL and CPHA select, on the virtual time line of the wire;
// a full RX FIFO holds the shifting back as on the chip. The lines reach
// the wire only while GPIO 7 to 11 are in ALT0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include <board/Device.h>
#include "Gpio.h"
#include "Transfer.h"
#include "Wire.h"

namespace vboard {

class Spi0 : public Device {
public:
    static constexpr uint32_t kOffset = 0x204000; // in the peripheral block (ARM 0x20204000)
    static constexpr uint32_t kSize = 0x18;
    /// The core clock that CDIV divides, on the BCM2835 (spidev on SPI0 too).
    static constexpr uint64_t kCoreClockHz = 250000000;

    /// The registers, by offset from SPI0's base.
    static constexpr uint32_t kCs = 0x00, kFifo = 0x04, kClk = 0x08, kDlen = 0x0C, kLtoh = 0x10,
                              kDc = 0x14;
    /// The bits of CS.
    static constexpr uint32_t kCsField = 0x3, kCpha = 1u << 2, kCpol = 1u << 3,
                              kClearTx = 1u << 4, kClearRx = 1u << 5, kCspol = 1u << 6,
                              kTa = 1u << 7, kRen = 1u << 12, kDone = 1u << 16, kRxd = 1u << 17,
                              kTxd = 1u << 18, kRxr = 1u << 19, kRxf = 1u << 20;
    /// CSPOL0, CSPOL1, CSPOL2: the polarity of chip select n is bit kCspol0Bit + n.
    static constexpr unsigned kCspol0Bit = 21;
    /// CLK's divider field; DLEN's and LTOH's fields.
    static constexpr uint32_t kCdivMask = 0xFFFF, kDlenMask = 0xFFFF, kLtohMask = 0xF;
    /// A divider of 0 divides by this.
    static constexpr uint32_t kCdivZero = 65536;
    static constexpr size_t kFifoDepth = 16;
    /// RXR is set from this many bytes in RX on (three quarters full).
    static constexpr size_t kRxrLevel = 12;

    Spi0(const Gpio& gpio, Wire& wire) : gpio_(gpio), wire_(wire) {}

    uint32_t read(uint32_t offset) override;
    uint32_t peek(uint32_t offset) const override;
    void write(uint32_t offset, uint32_t value) override;

    /// Called when TA goes from 1 to 0, once the chip select is released.
    void onTransferEnd(std::function<void(const Transfer&)> fn) { onEnd_ = std::move(fn); }

    /// True from TA set to TA cleared.
    bool transferActive() const { return (cs_ & kTa) != 0; }

    /// The divider CLK selects: CDIV, or 65536 for 0.
    uint32_t divider() const { return (clk_ & kCdivMask) == 0 ? kCdivZero : (clk_ & kCdivMask); }

private:
    uint32_t status() const;
    /// The SPI mode CPOL and CPHA select: CPOL * 2 + CPHA.
    unsigned mode() const { return ((cs_ & kCpol) ? 2 : 0) | ((cs_ & kCpha) ? 1 : 0); }
    unsigned pinsNotAlt0() const;
    bool wired() const { return pinsNotAlt0() == 0; }
    void driveLines();
    void shiftOut();

    const Gpio& gpio_;
    Wire& wire_;
    // The values after reset: REN set in CS, LTOH 1, DC's thresholds.
    static constexpr uint32_t kDcReset = 0x30201020;
    uint32_t cs_ = kRen; // control bits of CS
    uint32_t clk_ = 0;
    uint32_t dlen_ = 0, ltoh_ = 1, dc_ = kDcReset;
    std::deque<uint8_t> tx_, rx_;
    Transfer current_;
    std::function<void(const Transfer&)> onEnd_;
};

} // namespace vboard
