// The divider for a clock speed on SPI0.
#include "SpiClock.h"

namespace voltseq {

uint32_t spi0Divider(uint32_t hz)
{
    uint32_t divider = (kSpi0CoreClockHz + hz - 1) / hz; // at most hz
    divider += divider % 2;                              // even only
    if (divider < 2) {
        divider = 2;
    }
    return divider > kSpi0MaxDivider ? kSpi0MaxDivider : divider;
}

} // namespace voltseq
