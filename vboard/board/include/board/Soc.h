// SPDX-License-Identifier: GPL-3.0-or-later
// Which board the virtual board is: a BCM2835 one (SPI0 at the registers
// the bcm2835 library knows, spidev on the same controller) or a Pi 5,
// whose BCM2712 has its SPI controllers in the RP1 chip.
#pragma once

#include <cstring>

namespace vboard {

enum class Soc { Bcm2835, Bcm2712 };

/// "bcm2835" or "bcm2712"; false for any other name.
inline bool socFromName(const char* name, Soc& soc)
{
    if (std::strcmp(name, "bcm2835") == 0) {
        soc = Soc::Bcm2835;
        return true;
    }
    if (std::strcmp(name, "bcm2712") == 0) {
        soc = Soc::Bcm2712;
        return true;
    }
    return false;
}

} // namespace vboard
