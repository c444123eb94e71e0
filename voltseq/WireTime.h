// SPDX-License-Identifier: GPL-3.0-or-later
// How long one frame's 24 clocks take on the wire, and whether a --rate
// leaves them the time: through the kernel's SPI device at the speed asked
// for, or on SPI0 at the clock its divider gives.
#pragma once

#include <cstdint>
#include <string>

#include "Options.h"

namespace voltseq {

/// SPI0's clock source: the core clock, 250 MHz, one cycle every 4 ns.
constexpr uint32_t kSpi0CoreClockHz = 250000000;
/// The divider SPI0 holds after reset (a 0 in its register): 3.815 kHz.
constexpr uint32_t kSpi0ResetDivider = 65536;
/// The slowest clock --speed may ask of SPI0, which no divider goes below:
/// 250 MHz / 65536 rounded up.
constexpr uint32_t kSpi0MinSpeedHz = (kSpi0CoreClockHz + kSpi0ResetDivider - 1) / kSpi0ResetDivider;

/// SPI0's divider for a requested clock: the smallest even one from 2 to
/// 65536 whose clock does not exceed `speedHz`, 65536 below its clock;
/// with 0 (no request), the reset divider.
uint32_t spi0Divider(uint32_t speedHz);

/// Nanoseconds of one frame's 24 clocks, rounded up, on the link the
/// options choose; 0 for the simulator and for --dry-run (no wire).
uint64_t frameWireNs(const Options& options);

/// The message naming a --rate whose period is shorter than one frame on
/// the wire, or "" when the wire keeps up (or nothing is paced).
std::string rateTooFastMessage(const Options& options);

} // namespace voltseq
