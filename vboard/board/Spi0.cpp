// SPDX-License-Identifier: GPL-3.0-or-later
#include "Spi0.h"

#include "Shift.h"

namespace vboard {

namespace {

constexpr uint32_t kCsField = 0x3, kCpha = 1u << 2, kCpol = 1u << 3, kClearTx = 1u << 4,
                   kClearRx = 1u << 5, kCspol = 1u << 6, kTa = 1u << 7, kDone = 1u << 16,
                   kRxd = 1u << 17, kTxd = 1u << 18, kRxr = 1u << 19, kRxf = 1u << 20;
// Bits a write may change: everything but CLEAR (acts, reads 0) and the
// read-only status bits 16-20; bits 26-31 are reserved.
constexpr uint32_t kWritable = 0x03E0FFCFu;
constexpr size_t kFifoDepth = 16;
constexpr unsigned kSpiPins[] = {7, 8, 9, 10, 11};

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
    if ((cs_ & kTa) && rx_.size() >= 12) {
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
    case 0x00:
        return cs_ | status();
    case 0x04:
        return rx_.empty() ? 0 : rx_.front();
    case 0x08:
        return clk_;
    case 0x0C:
        return dlen_;
    case 0x10:
        return ltoh_;
    case 0x14:
        return dc_;
    }
    return 0;
}

uint32_t Spi0::read(uint32_t offset)
{
    const uint32_t value = peek(offset);
    if (offset == 0x04 && !rx_.empty()) {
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
        const bool activeHigh = ((cs_ >> (21 + n)) & 1u) || (selected == n && (cs_ & kCspol));
        const bool active = (cs_ & kTa) && selected == n;
        wire_.set(lines[n], active == activeHigh);
    }
}

void Spi0::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case 0x00: {
        const bool wasActive = cs_ & kTa;
        if (value & kClearTx) {
            tx_.clear();
        }
        if (value & kClearRx) {
            rx_.clear();
        }
        cs_ = value & kWritable;
        const bool active = cs_ & kTa;
        const uint64_t half = uint64_t(divider()) * 2; // ns: 4 ns per core clock, half a period
        if (active && !wasActive) {
            current_ = Transfer{};
            current_.chipSelect = cs_ & kCsField;
            current_.pinsNotAlt0 = pinsNotAlt0();
            current_.reachedWire = current_.pinsNotAlt0 == 0;
            current_.mode = ((cs_ & kCpol) ? 2 : 0) | ((cs_ & kCpha) ? 1 : 0);
            current_.divider = divider();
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
    case 0x04:
        if (tx_.size() < kFifoDepth) {
            tx_.push_back(static_cast<uint8_t>(value));
        }
        shiftOut();
        break;
    case 0x08:
        clk_ = value & 0xFFFF;
        break;
    case 0x0C:
        dlen_ = value & 0xFFFF;
        break;
    case 0x10:
        ltoh_ = value & 0xF;
        break;
    case 0x14:
        dc_ = value;
        break;
    }
}

// Shifts queued bytes while TA is set and RX has room.
void Spi0::shiftOut()
{
    const uint64_t half = uint64_t(divider()) * 2; // ns: 4 ns per core clock
    while ((cs_ & kTa) && !tx_.empty() && rx_.size() < kFifoDepth) {
        const uint8_t out = tx_.front();
        tx_.pop_front();
        current_.clockNs += 8 * 2 * half;
        uint8_t in = 0; // nothing drives the controller's MISO input unwired
        if (wired()) {
            in = shiftByte(wire_, out, ((cs_ & kCpol) ? 2 : 0) | ((cs_ & kCpha) ? 1 : 0), half);
        } else {
            wire_.advance(8 * 2 * half);
        }
        current_.addByte(out, in);
        rx_.push_back(in);
    }
}

} // namespace vboard
