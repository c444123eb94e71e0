// SPDX-License-Identifier: GPL-3.0-or-later
// Strict readers of the numbers of a sequence line and of --rate. They
// accept only the characters they name: no sign, no blank, no locale, no
// base guessing; exact integer arithmetic, so the results are the same on
// the 32-bit board and on a 64-bit host.
#pragma once

#include <cstdint>
#include <string_view>

namespace voltseq {

enum class NumberStatus { Ok, Malformed, OutOfRange };

/// Decimal digits only (leading zeros allowed: "07" is 7). OutOfRange
/// when the number is above `max`.
NumberStatus readDecimal(std::string_view text, uint32_t max, uint32_t& out);

/// A DATA field:
///  - decimal digits, 0 to 65535;
///  - "0x" (lower-case x) and hexadecimal digits of either case, 0x0 to 0xffff;
///  - a voltage DIGITS[.DIGITS]V (upper-case V, 1 to 9 decimals), 0V to
///    5V, converted to the nearest code of the 5 V span, code =
///    volts * 65535 / 5, halves rounded up: 2.5V is 32768, 5V is 65535.
NumberStatus readData(std::string_view text, uint16_t& out);

/// A frequency for --rate, in hertz: DIGITS[.DIGITS] with at most three
/// decimals, from 0.001 to 1000000. Given back in millihertz.
NumberStatus readRate(std::string_view text, uint64_t& milliHz);

/// The longest wait a sequence line may ask for: one hour.
constexpr uint64_t kMaxWaitNs = 3600ULL * 1000000000ULL;

/// A DURATION of a wait line: DIGITS[.DIGITS] followed by its unit, "s",
/// "ms" or "us", with no more decimals than whole nanoseconds allow (9, 6
/// and 3), from 0 to kMaxWaitNs. Given back in nanoseconds.
NumberStatus readDuration(std::string_view text, uint64_t& ns);

} // namespace voltseq
