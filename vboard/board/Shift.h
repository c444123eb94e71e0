// SPDX-License-Identifier: GPL-3.0-or-later
// Putting bytes on the wire: the one entry point through which every SPI
// controller of the board (SPI0 at its registers, the spidev devices)
// clocks data between the board and whatever the wire connects.
#pragma once

#include <cstdint>

#include "Wire.h"

namespace vboard {

/// Clocks one byte out on MOSI, most significant bit first, in SPI mode
/// `mode` (CPOL * 2 + CPHA), each bit one period of 2 * halfNs on the
/// wire's time line; returns the byte sampled on MISO. CPHA 0: data set up
/// before the leading edge, sampled on it, changed at the trailing edge.
/// CPHA 1: data changed on the leading edge, sampled on the trailing one.
uint8_t shiftByte(Wire& wire, uint8_t out, unsigned mode, uint64_t halfNs);

} // namespace vboard
