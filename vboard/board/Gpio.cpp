// SPDX-License-Identifier: GPL-3.0-or-later
// The GPIO function-select registers and the function they give a pin.
#include "Gpio.h"

namespace vboard {

uint32_t Gpio::peek(uint32_t offset) const
{
    return offset / 4 < 6 ? fsel_[offset / 4] : 0;
}

void Gpio::write(uint32_t offset, uint32_t value)
{
    if (offset / 4 < 6) {
        fsel_[offset / 4] = value & 0x3FFFFFFFu; // bits 31-30 are reserved
    }
}

unsigned Gpio::function(unsigned pin) const
{
    return pin < 54 ? (fsel_[pin / 10] >> (3 * (pin % 10))) & 7u : 0;
}

} // namespace vboard
