// SPDX-License-Identifier: GPL-3.0-or-later
// The SPI clock that --speed asks for, shared by voltset and voltseq.
#pragma once

#include <cstdint>
#include <string>

#include <common/BoundedDecimal.h>

namespace dacdrive_common {

// The converter's own limit on its serial clock.
constexpr uint32_t kMaxSpeedHz = 50000000;
// What the kernel's SPI device is asked for when --speed is not given.
constexpr uint32_t kDefaultSpeedHz = 1000000;

// Reads a decimal integer from 1 to kMaxSpeedHz, digits only (no sign, no
// blanks, no base prefix). Returns false, leaving `hz` alone, otherwise.
inline bool readSpeedHz(const char* text, uint32_t& hz)
{
    uint32_t value = 0;
    if (text == nullptr || !readBoundedDecimal(text, kMaxSpeedHz, value) || value == 0) {
        return false;
    }
    hz = value;
    return true;
}

// The message for a speed that readSpeedHz refused.
inline std::string badSpeedMessage(const char* text)
{
    return std::string("vitesse invalide : « ") + text + " » (un entier de 1 à 50000000 Hz)";
}

} // namespace dacdrive_common
