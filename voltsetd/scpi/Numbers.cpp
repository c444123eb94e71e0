// SPDX-License-Identifier: GPL-3.0-or-later
// Exact readers of SCPI numbers and the NR3 level form: see Numbers.h.
#include "Numbers.h"

#include "Ascii.h"

#include <charconv>

#include <dacmodel/DacModel.h>
#include <dacmodel/VoltsToCode.h>

namespace scpi {

namespace {

// Written exponents saturate here: far beyond any value that could matter,
// yet far from overflowing once the digit counts are added.
constexpr int64_t kExponentCap = 1000000000000000LL;

} // namespace

// `out` must be freshly constructed: the sign, point and exponent flags are written only when
// their characters turn up, so old values would survive. For "12.50E3", `all` is "1250" with 2
// fraction digits and one trailing zero, giving digits "125" and exponent 3 - 2 + 1 = 2, that is
// 12500.
Fault readDecimal(std::string_view text, Decimal& out)
{
    const Fault malformed{kSyntaxError, "malformed number"};
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        out.negative = text[i] == '-';
        ++i;
    }
    std::string all; // every mantissa digit, the point left out
    int64_t fractionDigits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            all += c;
            fractionDigits += out.point ? 1 : 0;
        } else if (c == '.' && !out.point) {
            out.point = true;
        } else {
            break;
        }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "+" and "." do not.
    if (all.empty()) {
        return malformed;
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        // `j` looks ahead and `i` moves only once a digit is found, so in "1E" the E is still
        // there to be read as the suffix.
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        if (j < text.size() && isDigit(text[j])) {
            for (; j < text.size() && isDigit(text[j]); ++j) {
                // Digits past the cap are still consumed but no longer counted. The largest result
                // stays below ten times the cap, which fits in 64 bits.
                exponent = exponent >= kExponentCap ? exponent : exponent * 10 + (text[j] - '0');
            }
            exponent = negativeExponent ? -exponent : exponent;
            out.exponentWritten = true;
            i = j;
        }
        // Otherwise the E starts a suffix, refused as such.
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    // A view into `text`, which must outlive the Decimal. Whatever stopped the digit loop also
    // lands here, so "1.2.3" fails on its second point.
    out.suffix = text.substr(i);
    for (const char c : out.suffix) {
        if (!isLetter(c)) {
            return malformed;
        }
    }

    size_t first = 0;
    while (first < all.size() && all[first] == '0') {
        ++first;
    }
    size_t last = all.size();
    // For zero, `first` has already reached the end and this loop stops at once, leaving `digits`
    // empty. The exponent then has no meaning, so callers test zero() first.
    while (last > first && all[last - 1] == '0') {
        --last;
    }
    out.digits = all.substr(first, last - first);
    out.exponent = exponent - fractionDigits + static_cast<int64_t>(all.size() - last);
    return {};
}

bool roundToInteger(const Decimal& d, uint32_t max, uint32_t& out)
{
    if (d.zero()) {
        out = 0;
        return true;
    }
    // Refuses even -0.2, which would round to 0; "-0" has already passed as zero.
    if (d.negative) {
        return false;
    }
    const int64_t k = d.integerDigits();
    // Eleven or more integer digits exceed any 32-bit `max`. The limit also keeps `v` within 64
    // bits and the loop short, however large the exponent.
    if (k > 10) {
        return false;
    }
    uint64_t v = 0;
    for (int64_t i = 0; i < k; ++i) {
        // Positions past the stored digits count as zeros: 5E3 is digits "5" with k = 4, read as
        // 5000.
        v = v * 10 + (i < static_cast<int64_t>(d.digits.size()) ? static_cast<uint64_t>(d.digits[i] - '0') : 0);
    }
    // The first digit after the point decides the rounding: 12.5 has k = 2 and digits[2] = '5',
    // giving 13. A negative k means a value below 0.1, which stays 0.
    if (k >= 0 && k < static_cast<int64_t>(d.digits.size()) && d.digits[k] >= '5') {
        ++v;
    }
    // Compared after rounding, so with a `max` of 255, 255.4 is accepted and 255.5 is not.
    if (v > max) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

bool voltsToCode(const Decimal& d, uint16_t& code)
{
    if (d.zero()) {
        code = 0;
        return true;
    }
    if (d.negative) {
        return false;
    }
    const int64_t k = d.integerDigits();
    if (k > 1) {
        return false; // 10 V or more
    }
    // Below 1e-20 V the code is 0 whatever the digits: half a code is
    // some 3.8e-5 V.
    if (k < -20) {
        // This exit also bounds the zero padding below to 20 characters; without it a tiny
        // exponent would ask for a string of that length.
        code = 0;
        return true;
    }
    std::string_view whole;
    std::string fraction;
    if (k == 1) {
        whole = std::string_view(d.digits).substr(0, 1);
        fraction = d.digits.substr(1);
    } else {
        // -k zeros restore the places between the point and the first digit: 0.05 is digits "5"
        // with k = -1, giving the fraction "05" and an empty whole part.
        fraction = std::string(static_cast<size_t>(-k), '0') + d.digits;
    }
    return dacmodel::voltsToCode(whole, fraction, code);
}

Fault readNonDecimal(std::string_view text, uint32_t& out)
{
    const Fault malformed{kSyntaxError, "malformed #H, #Q or #B number"};
    if (text.size() < 3) {
        return malformed;
    }
    unsigned base = 0;
    switch (text[1]) {
    case 'H':
    case 'h':
        base = 16;
        break;
    case 'Q':
    case 'q':
        base = 8;
        break;
    case 'B':
    case 'b':
        base = 2;
        break;
    default:
        return malformed;
    }
    uint32_t v = 0;
    // The character before the base letter is not examined; readInteger comes here only for a
    // parameter that classify saw start with '#'.
    for (const char c : text.substr(2)) {
        unsigned d = 0;
        if (isDigit(c)) {
            d = static_cast<unsigned>(c - '0');
        } else if (c >= 'A' && c <= 'F') {
            d = static_cast<unsigned>(c - 'A' + 10);
        } else if (c >= 'a' && c <= 'f') {
            d = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return malformed;
        }
        if (d >= base) {
            return malformed;
        }
        // Once above the largest code, `v` stops growing and cannot wrap, while the remaining
        // digits are still checked. Such a result means only "too large", not the number written.
        v = v > dacmodel::DacModel::kMaxCode ? v : v * base + d;
    }
    out = v;
    return {};
}

std::string formatVolts(uint16_t code)
{
    // to_chars never looks at the locale and rounds as printf does.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, dacmodel::DacModel::codeToVolts(code),
                                 std::chars_format::scientific, 8);
    // to_chars writes no plus sign, uses a lower-case 'e' and adds no terminator, hence the sign
    // here, the replacement below and the loop bounded by r.ptr.
    std::string text = "+";
    for (const char* p = buf; p != r.ptr; ++p) {
        text += *p == 'e' ? 'E' : *p;
    }
    return text;
}

} // namespace scpi
