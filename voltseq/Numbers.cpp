// SPDX-License-Identifier: GPL-3.0-or-later
// Strict number readers: see Numbers.h for the forms accepted.
#include "Numbers.h"

#include <dacmodel/VoltsToCode.h>

namespace voltseq {

namespace {

// Converts text to integers through two shared helpers: readDigits takes a run of digits, and
// readFixedPoint splits at the point and calls it for each side. The public readers add prefixes,
// units, ranges and scaling. They answer Malformed for a wrong form and OutOfRange for a
// well-formed number beyond the limits, and write their output only with Ok.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Digits of `base` (10 or 16) into `out`, which stops growing once above
// `cap` (so it never overflows). False when empty or any other character.
bool readDigits(std::string_view text, unsigned base, uint64_t cap, uint64_t& out)
{
    if (text.empty()) {
        return false;
    }
    out = 0;
    for (const char c : text) {
        const int d = base == 16 ? hexValue(c) : (isDigit(c) ? c - '0' : -1);
        if (d < 0) {
            return false;
        }
        // Digits past the cap are still checked, though no longer added. With a cap of 65535,
        // "9999999" stops at 99999 and is out of range, while "999999x" is still malformed.
        if (out <= cap) {
            out = out * base + static_cast<unsigned>(d);
        }
    }
    return true;
}

// Fits in 64 bits up to n = 19; the callers' limits on decimals are 9 or less.
uint64_t powerOfTen(size_t n)
{
    uint64_t p = 1;
    while (n-- > 0) {
        p *= 10;
    }
    return p;
}

// A number DIGITS[.DIGITS] with 1 to `maxDecimals` decimals.
struct FixedPoint {
    uint64_t whole = 0;    // the integer part, saturating just above its cap
    uint64_t decimals = 0; // the decimals as an integer ...
    uint64_t unit = 1;     // ... of 1/unit each: 10^(number of decimals)
};

bool readFixedPoint(std::string_view text, size_t maxDecimals, uint64_t intCap, FixedPoint& out)
{
    const size_t dot = text.find('.');
    // Without a point, dot is npos and substr takes the whole text. ".5" fails here, its integer
    // part being empty.
    if (!readDigits(text.substr(0, dot), 10, intCap, out.whole)) {
        return false;
    }
    out.decimals = 0;
    out.unit = 1;
    if (dot == std::string_view::npos) {
        return true;
    }
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.size() > maxDecimals) {
        return false;
    }
    out.unit = powerOfTen(fraction.size());
    // With this cap readDigits never stops adding, so the check against maxDecimals above is what
    // prevents an overflow. An empty fraction, as in "2.", is refused.
    return readDigits(fraction, 10, UINT64_MAX, out.decimals);
}

} // namespace

NumberStatus readDecimal(std::string_view text, uint32_t max, uint32_t& out)
{
    uint64_t v = 0;
    if (!readDigits(text, 10, max, v)) {
        return NumberStatus::Malformed;
    }
    if (v > max) {
        return NumberStatus::OutOfRange;
    }
    out = static_cast<uint32_t>(v);
    return NumberStatus::Ok;
}

NumberStatus readData(std::string_view text, uint16_t& out)
{
    constexpr uint64_t kMaxCode = 65535;
    uint64_t v = 0;
    if (text.substr(0, 2) == "0x") {
        if (!readDigits(text.substr(2), 16, kMaxCode, v)) {
            return NumberStatus::Malformed;
        }
    } else if (!text.empty() && text.back() == 'V') {
        constexpr size_t kMaxDecimals = 9;
        const std::string_view number = text.substr(0, text.size() - 1);
        FixedPoint volts;
        // Checks the form only: the value in volts is not used afterwards. voltsToCode works from
        // the digits themselves, and its refusal becomes OutOfRange.
        if (!readFixedPoint(number, kMaxDecimals, 5, volts)) {
            return NumberStatus::Malformed;
        }
        const size_t dot = number.find('.');
        const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
        uint16_t code = 0;
        if (!dacmodel::voltsToCode(number.substr(0, dot), fraction, code)) {
            return NumberStatus::OutOfRange;
        }
        v = code;
    } else if (!readDigits(text, 10, kMaxCode, v)) {
        return NumberStatus::Malformed;
    }
    if (v > kMaxCode) {
        return NumberStatus::OutOfRange;
    }
    out = static_cast<uint16_t>(v);
    return NumberStatus::Ok;
}

NumberStatus readRate(std::string_view text, uint64_t& milliHz)
{
    constexpr uint64_t kMaxHz = 1000000;
    FixedPoint hz;
    if (!readFixedPoint(text, 3, kMaxHz, hz)) {
        return NumberStatus::Malformed;
    }
    if (hz.whole > kMaxHz) {
        return NumberStatus::OutOfRange;
    }
    // unit is 1, 10, 100 or 1000, so the division is exact: "2.5" gives 2 * 1000 + 5 * (1000 / 10)
    // = 2500.
    const uint64_t v = hz.whole * 1000 + hz.decimals * (1000 / hz.unit);
    // Zero must not get through, as a rateMilliHz of 0 means no rate. The upper test catches
    // "1000000.001", whose integer part passed the check above.
    if (v == 0 || v > kMaxHz * 1000) {
        return NumberStatus::OutOfRange;
    }
    milliHz = v;
    return NumberStatus::Ok;
}

NumberStatus readDuration(std::string_view text, uint64_t& ns)
{
    struct Unit {
        std::string_view suffix;
        uint64_t ns;
        size_t decimals;
    };
    // "ms" and "us" before "s", which ends them too.
    static constexpr Unit kUnits[] = {{"ms", 1000000, 6}, {"us", 1000, 3}, {"s", 1000000000, 9}};
    for (const Unit& u : kUnits) {
        // The size test skips a text that is only a unit: "s" alone leaves the loop and is
        // malformed.
        if (text.size() <= u.suffix.size() || text.substr(text.size() - u.suffix.size()) != u.suffix) {
            continue;
        }
        FixedPoint v;
        // The cap is in the unit read, 3600000 for "ms", so once the integer part is checked its
        // product with u.ns cannot pass kMaxWaitNs.
        const uint64_t cap = kMaxWaitNs / u.ns;
        if (!readFixedPoint(text.substr(0, text.size() - u.suffix.size()), u.decimals, cap, v)) {
            return NumberStatus::Malformed;
        }
        if (v.whole > cap) {
            return NumberStatus::OutOfRange;
        }
        // v.unit divides u.ns: the decimals never go below a nanosecond.
        const uint64_t total = v.whole * u.ns + v.decimals * (u.ns / v.unit);
        // Needed for the decimals: "3600.5s" passes the check on its integer part but comes to
        // 3600500000000 ns.
        if (total > kMaxWaitNs) {
            return NumberStatus::OutOfRange;
        }
        ns = total;
        return NumberStatus::Ok;
    }
    return NumberStatus::Malformed;
}

} // namespace voltseq
