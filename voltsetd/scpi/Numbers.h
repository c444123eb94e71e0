// SPDX-License-Identifier: GPL-3.0-or-later
// Numbers of SCPI program data, read exactly: a decimal (NRf) as its
// digits and a power of ten, never through binary floating point; the
// non-decimal forms #H, #Q and #B; and the NR3 form of a level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Status.h"

namespace scpi {

/// An NRf number, exactly: value = (negative ? -1 : 1) * digits * 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;   // no leading or trailing zeros; empty for zero
    int64_t exponent = 0;
    bool point = false;    // a decimal point was written
    bool exponentWritten = false;
    std::string_view suffix; // the letters after the number, blanks skipped

    bool zero() const { return digits.empty(); }
    /// Digits before the decimal point of the value (0 or less: below 1).
    int64_t integerDigits() const { return static_cast<int64_t>(digits.size()) + exponent; }
};

/// [sign] digits [. digits] [E [sign] digits], then blanks and letters (a
/// unit, in `suffix`). -102 for anything else. An E not followed by digits
/// starts the suffix.
Fault readDecimal(std::string_view text, Decimal& out);

/// The value rounded half up to an integer, when it is 0 to `max`.
bool roundToInteger(const Decimal& d, uint32_t max, uint32_t& out);

/// `d` volts (its suffix ignored) to the nearest code, halves up; false
/// below 0 V or above 5 V by any amount.
bool voltsToCode(const Decimal& d, uint16_t& code);

/// #H, #Q or #B and digits of that base (any case), saturating above
/// 65535. -102 for anything else.
Fault readNonDecimal(std::string_view text, uint32_t& out);

/// A code as volts, NR3 with nine significant digits in the classic "C"
/// form whatever the locale, as printf("%+.8E") of code * 5 / 65535:
/// "+2.50003815E+00".
std::string formatVolts(uint16_t code);

} // namespace scpi
