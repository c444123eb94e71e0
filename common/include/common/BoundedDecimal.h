// SPDX-License-Identifier: GPL-3.0-or-later
// A decimal integer option value: digits only (no sign, no blanks, no base
// prefix), at most a bound, as the programs' options read their counts,
// ports and speeds.
#pragma once

#include <cstdint>
#include <string_view>

namespace dacdrive_common {

// False, leaving `value` alone, when `text` is empty, holds anything but
// digits or is above `max`.
inline bool readBoundedDecimal(std::string_view text, uint32_t max, uint32_t& value)
{
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > max) {
            return false;
        }
    }
    value = static_cast<uint32_t>(v);
    return true;
}

} // namespace dacdrive_common
