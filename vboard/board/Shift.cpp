// SPDX-License-Identifier: GPL-3.0-or-later
// One byte clocked on the wire, bit by bit, in the SPI mode asked for.
#include "Shift.h"

namespace vboard {

namespace {

bool shiftBit(Wire& wire, bool bit, unsigned mode, uint64_t halfNs)
{
    const bool idle = (mode & 2) != 0;
    bool sampled;
    if (!(mode & 1)) {
        wire.set(MOSI, bit);
        wire.advance(halfNs);
        sampled = wire.level(MISO);
        wire.set(SCLK, !idle);
        wire.advance(halfNs);
        wire.set(SCLK, idle);
    } else {
        wire.set(SCLK, !idle);
        wire.set(MOSI, bit);
        wire.advance(halfNs);
        sampled = wire.level(MISO);
        wire.set(SCLK, idle);
        wire.advance(halfNs);
    }
    return sampled;
}

} // namespace

uint8_t shiftByte(Wire& wire, uint8_t out, unsigned mode, uint64_t halfNs)
{
    uint8_t in = 0;
    for (int bit = 7; bit >= 0; --bit) {
        in = static_cast<uint8_t>((in << 1) | (shiftBit(wire, (out >> bit) & 1u, mode, halfNs) ? 1 : 0));
    }
    return in;
}

} // namespace vboard
