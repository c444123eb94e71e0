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
    static constexpr uint64_t kCoreClockHz = 250000000;

    Spi0(const Gpio& gpio, Wire& wire) : gpio_(gpio), wire_(wire) {}

    uint32_t read(uint32_t offset) override;
    uint32_t peek(uint32_t offset) const override;
    void write(uint32_t offset, uint32_t value) override;

    /// Called when TA goes from 1 to 0, once the chip select is released.
    void onTransferEnd(std::function<void(const Transfer&)> fn) { onEnd_ = std::move(fn); }

    /// True from TA set to TA cleared.
    bool transferActive() const { return (cs_ & 0x80u) != 0; }

    /// The divider CLK selects: CDIV, or 65536 for 0.
    uint32_t divider() const { return (clk_ & 0xFFFF) == 0 ? 65536 : (clk_ & 0xFFFF); }

private:
    uint32_t status() const;
    unsigned pinsNotAlt0() const;
    bool wired() const { return pinsNotAlt0() == 0; }
    void driveLines();
    void shiftOut();

    const Gpio& gpio_;
    Wire& wire_;
    uint32_t cs_ = 0x00001000; // control bits of CS; REN is set after reset
    uint32_t clk_ = 0;
    uint32_t dlen_ = 0, ltoh_ = 1, dc_ = 0x30201020;
    std::deque<uint8_t> tx_, rx_;
    Transfer current_;
    std::function<void(const Transfer&)> onEnd_;
};

} // namespace vboard
