// SPDX-License-Identifier: GPL-3.0-or-later
// SPI0's registers, its FIFOs and the lines it drives while TA is set.
#include "Spi0.h"

#include "Shift.h"

namespace vboard {

namespace {

// Bits a write may change: everything but CLEAR (acts, reads 0) and the
// read-only status bits 16-20; bits 26-31 are reserved.
constexpr uint32_t kWritable = 0x03E0FFCFu;
static_assert((kWritable & (Spi0::kClearTx | Spi0::kClearRx | Spi0::kDone | Spi0::kRxd | Spi0::kTxd
                            | Spi0::kRxr | Spi0::kRxf)) == 0,
              "CLEAR and the status bits are not stored");
constexpr unsigned kSpiPins[] = {7, 8, 9, 10, 11};
// Nanoseconds in half a clock period per unit of the divider: the core
// clock's period (4 ns) is half the period of a divider of 2.
constexpr uint64_t kHalfNsPerDivider = 2;

} // namespace

unsigned Spi0::pinsNotAlt0() const
{
    unsigned bad = 0;
    for (unsigned pin : kSpiPins) {
        if (gpio_.function(pin) != Gpio::kAlt0) {
            bad |= 1u << pin;
        }
    }
    return bad;
}

uint32_t Spi0::status() const
{
    uint32_t s = 0;
    if ((cs_ & kTa) && tx_.empty()) {
        s |= kDone;
    }
    if (!rx_.empty()) {
        s |= kRxd;
    }
    if (tx_.size() < kFifoDepth) {
        s |= kTxd;
    }
    if ((cs_ & kTa) && rx_.size() >= kRxrLevel) {
        s |= kRxr;
    }
    if (rx_.size() >= kFifoDepth) {
        s |= kRxf;
    }
    return s;
}

uint32_t Spi0::peek(uint32_t offset) const
{
    switch (offset) {
    case kCs:
        return cs_ | status();
    case kFifo:
        return rx_.empty() ? 0 : rx_.front();
    case kClk:
        return clk_;
    case kDlen:
        return dlen_;
    case kLtoh:
        return ltoh_;
    case kDc:
        return dc_;
    }
    return 0;
}

uint32_t Spi0::read(uint32_t offset)
{
    const uint32_t value = peek(offset);
    if (offset == kFifo && !rx_.empty()) {
        rx_.pop_front();
        shiftOut(); // room in RX lets the controller go on
    }
    return value;
}

// Sets SCLK to its idle level and each chip select to its inactive or,
// while TA is set, active level. CSPOLn gives line n its polarity; CSPOL
// applies to the selected line.
void Spi0::driveLines()
{
    if (!wired()) {
        return;
    }
    wire_.set(SCLK, (cs_ & kCpol) != 0);
    const unsigned selected = cs_ & kCsField;
    const Signal lines[] = {CE0, CE1};
    for (unsigned n = 0; n < 2; ++n) {
        const bool activeHigh = ((cs_ >> (kCspol0Bit + n)) & 1u) || (selected == n && (cs_ & kCspol));
        const bool active = (cs_ & kTa) && selected == n;
        wire_.set(lines[n], active == activeHigh);
    }
}

void Spi0::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case kCs: {
        const bool wasActive = cs_ & kTa;
        if (value & kClearTx) {
            tx_.clear();
        }
        if (value & kClearRx) {
            rx_.clear();
        }
        cs_ = value & kWritable;
        const bool active = cs_ & kTa;
        const uint64_t half = uint64_t(divider()) * kHalfNsPerDivider;
        if (active && !wasActive) {
            current_ = Transfer{};
            current_.chipSelect = cs_ & kCsField;
            current_.pinsNotAlt0 = pinsNotAlt0();
            current_.reachedWire = current_.pinsNotAlt0 == 0;
            current_.mode = mode();
            current_.divider = divider();
            current_.sourceHz = kCoreClockHz;
            wire_.advance(2 * half); // one idle period before the chip select
            current_.startNs = wire_.now();
            driveLines();
            shiftOut();
        } else if (!active && wasActive) {
            wire_.advance(half); // hold after the last edge
            driveLines();
            if (onEnd_) {
                onEnd_(current_);
            }
        } else {
            driveLines();
            shiftOut();
        }
        break;
    }
    case kFifo:
        if (tx_.size() < kFifoDepth) {
            tx_.push_back(static_cast<uint8_t>(value));
        }
        shiftOut();
        break;
    case kClk:
        clk_ = value & kCdivMask;
        break;
    case kDlen:
        dlen_ = value & kDlenMask;
        break;
    case kLtoh:
        ltoh_ = value & kLtohMask;
        break;
    case kDc:
        dc_ = value;
        break;
    }
}

// Shifts queued bytes while TA is set and RX has room.
void Spi0::shiftOut()
{
    const uint64_t half = uint64_t(divider()) * kHalfNsPerDivider;
    while ((cs_ & kTa) && !tx_.empty() && rx_.size() < kFifoDepth) {
        const uint8_t out = tx_.front();
        tx_.pop_front();
        current_.clockNs += 8 * 2 * half;
        uint8_t in = 0; // nothing drives the controller's MISO input unwired
        if (wired()) {
            in = shiftByte(wire_, out, mode(), half);
        } else {
            wire_.advance(8 * 2 * half);
        }
        current_.addByte(out, in);
        rx_.push_back(in);
    }
}

} // namespace vboard
