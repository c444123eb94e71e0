// The SPI0 clock that --speed asks for, as the controller's divider. The
// controller divides the core clock, which the bcm2835 library takes to be
// 250 MHz; where the core runs faster (a Pi 3 at 400 MHz, a Pi 4 unless
// core_freq is fixed in config.txt) the real clock is faster by as much.
#pragma once

#include <cstdint>

namespace voltseq {

constexpr uint32_t kSpi0CoreClockHz = 250000000;
/// The largest divider: CDIV 0 in the register.
constexpr uint32_t kSpi0MaxDivider = 65536;
/// The slowest clock a divider reaches, rounded up: 250 MHz / 65536.
constexpr uint32_t kSpi0MinSpeedHz = (kSpi0CoreClockHz + kSpi0MaxDivider - 1) / kSpi0MaxDivider;

/// The smallest even divider, 2 to 65536, whose clock (250 MHz / divider)
/// is at most `hz`; `hz` is kSpi0MinSpeedHz or more.
uint32_t spi0Divider(uint32_t hz);

} // namespace voltseq
