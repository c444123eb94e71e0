// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter readers and the NR3 level form: see Parameters.h.
#include "Parameters.h"

#include <charconv>
#include <cstdlib>

#include "DacModel.h"
#include "HeaderTree.h"
#include "VoltsToCode.h"

namespace scpi {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

enum class Kind { Decimal, NonDecimal, Word, String };

Kind kindOf(std::string_view param)
{
    const char c = param.front();
    if (c == '"' || c == '\'') {
        return Kind::String;
    }
    if (c == '#') {
        return Kind::NonDecimal;
    }
    if (isLetter(c)) {
        return Kind::Word;
    }
    return Kind::Decimal;
}

// An NRf number, exactly: value = (negative ? -1 : 1) * digits * 10^exponent.
struct Decimal {
    bool negative = false;
    std::string digits;   // no leading or trailing zeros; empty for zero
    int64_t exponent = 0;
    bool point = false;    // a decimal point was written
    bool exponentWritten = false;
    std::string_view suffix; // the unit after the number, blanks skipped

    bool zero() const { return digits.empty(); }
    // Digits before the decimal point of the value (0 or less: below 1).
    int64_t integerDigits() const { return static_cast<int64_t>(digits.size()) + exponent; }
};

// Written exponents saturate here: far beyond any value that could matter,
// yet far from overflowing once the digit counts are added.
constexpr int64_t kExponentCap = 1000000000000000LL;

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
    if (all.empty()) {
        return malformed;
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negativeExponent = text[j] == '-';
            ++j;
        }
        if (j < text.size() && isDigit(text[j])) {
            for (; j < text.size() && isDigit(text[j]); ++j) {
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
    while (last > first && all[last - 1] == '0') {
        --last;
    }
    out.digits = all.substr(first, last - first);
    out.exponent = exponent - fractionDigits + static_cast<int64_t>(all.size() - last);
    return {};
}

// The value rounded half up to an integer, when it is 0 to `max`.
bool roundToInteger(const Decimal& d, uint32_t max, uint32_t& out)
{
    if (d.zero()) {
        out = 0;
        return true;
    }
    if (d.negative) {
        return false;
    }
    const int64_t k = d.integerDigits();
    if (k > 10) {
        return false;
    }
    uint64_t v = 0;
    for (int64_t i = 0; i < k; ++i) {
        v = v * 10 + (i < static_cast<int64_t>(d.digits.size()) ? static_cast<uint64_t>(d.digits[i] - '0') : 0);
    }
    if (k >= 0 && k < static_cast<int64_t>(d.digits.size()) && d.digits[k] >= '5') {
        ++v;
    }
    if (v > max) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

// #H, #Q or #B and digits of that base, saturating above 65535.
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
        v = v > dacmodel::DacModel::kMaxCode ? v : v * base + d;
    }
    out = v;
    return {};
}

// A word parameter: a letter, then letters, digits or '_'.
Fault checkWord(std::string_view text)
{
    for (const char c : text) {
        if (!isLetter(c) && !isDigit(c) && c != '_') {
            return {kSyntaxError, "malformed word"};
        }
    }
    return {};
}

// Bytes no parameter may start with.
bool startsElement(char c)
{
    return isDigit(c) || isLetter(c) || c == '+' || c == '-' || c == '.' || c == '#' || c == '"' || c == '\'';
}

// MIN / MAX / DEF as a code.
bool boundWord(std::string_view word, uint16_t& code)
{
    if (matchesMnemonic(word, "MINimum") || matchesMnemonic(word, "DEFault")) {
        code = 0;
        return true;
    }
    if (matchesMnemonic(word, "MAXimum")) {
        code = dacmodel::DacModel::kMaxCode;
        return true;
    }
    return false;
}

const Fault kNotAllowedHere{kIllegalParameterValue, ""};

} // namespace

Fault readVolts(std::string_view param, uint16_t& code)
{
    if (!startsElement(param.front())) {
        return {kInvalidCharacter, "in a parameter"};
    }
    switch (kindOf(param)) {
    case Kind::String:
        return {kDataTypeError, "a level is a number"};
    case Kind::NonDecimal:
        return {kDataTypeError, "a level is a decimal number"};
    case Kind::Word:
        if (Fault f = checkWord(param)) {
            return f;
        }
        return boundWord(param, code) ? Fault{} : kNotAllowedHere;
    case Kind::Decimal:
        break;
    }
    Decimal d;
    if (Fault f = readDecimal(param, d)) {
        return f;
    }
    int64_t shift = 0;
    if (d.suffix.empty() || matchesMnemonic(d.suffix, "V")) {
        shift = 0;
    } else if (matchesMnemonic(d.suffix, "MV")) {
        shift = -3;
    } else if (matchesMnemonic(d.suffix, "UV")) {
        shift = -6;
    } else {
        return {kInvalidSuffix, "V, MV or UV"};
    }
    const Fault outOfRange{kDataOutOfRange, "0 V to 5 V"};
    if (d.zero()) {
        code = 0;
        return {};
    }
    if (d.negative) {
        return outOfRange;
    }
    d.exponent += shift;
    const int64_t k = d.integerDigits();
    if (k > 1) {
        return outOfRange; // 10 V or more
    }
    // Below 1e-20 V the code is 0 whatever the digits: half a code is
    // some 3.8e-5 V.
    if (k < -20) {
        code = 0;
        return {};
    }
    std::string_view whole;
    std::string fraction;
    if (k == 1) {
        whole = std::string_view(d.digits).substr(0, 1);
        fraction = d.digits.substr(1);
    } else {
        fraction = std::string(static_cast<size_t>(-k), '0') + d.digits;
    }
    return dacmodel::voltsToCode(whole, fraction, code) ? Fault{} : outOfRange;
}

Fault readCode(std::string_view param, uint16_t& code)
{
    if (!startsElement(param.front())) {
        return {kInvalidCharacter, "in a parameter"};
    }
    const Fault outOfRange{kDataOutOfRange, "0 to 65535"};
    uint32_t v = 0;
    switch (kindOf(param)) {
    case Kind::String:
        return {kDataTypeError, "a code is a number"};
    case Kind::Word:
        if (Fault f = checkWord(param)) {
            return f;
        }
        return boundWord(param, code) ? Fault{} : kNotAllowedHere;
    case Kind::NonDecimal:
        if (Fault f = readNonDecimal(param, v)) {
            return f;
        }
        break;
    case Kind::Decimal: {
        Decimal d;
        if (Fault f = readDecimal(param, d)) {
            return f;
        }
        if (d.point || d.exponentWritten || !d.suffix.empty()) {
            return {kDataTypeError, "a code is a whole number without a unit"};
        }
        if (!roundToInteger(d, dacmodel::DacModel::kMaxCode, v)) {
            return outOfRange;
        }
        break;
    }
    }
    if (v > dacmodel::DacModel::kMaxCode) {
        return outOfRange;
    }
    code = static_cast<uint16_t>(v);
    return {};
}

Fault readBoolean(std::string_view param, bool& on)
{
    if (!startsElement(param.front())) {
        return {kInvalidCharacter, "in a parameter"};
    }
    switch (kindOf(param)) {
    case Kind::String:
    case Kind::NonDecimal:
        return {kDataTypeError, "ON, OFF, 1 or 0"};
    case Kind::Word:
        if (Fault f = checkWord(param)) {
            return f;
        }
        if (matchesMnemonic(param, "ON") || matchesMnemonic(param, "OFF")) {
            on = matchesMnemonic(param, "ON");
            return {};
        }
        return {kIllegalParameterValue, "ON, OFF, 1 or 0"};
    case Kind::Decimal:
        break;
    }
    Decimal d;
    if (Fault f = readDecimal(param, d)) {
        return f;
    }
    if (!d.suffix.empty()) {
        return {kDataTypeError, "ON, OFF, 1 or 0"};
    }
    const bool one = !d.negative && d.digits == "1" && d.exponent == 0;
    if (!d.zero() && !one) {
        return {kDataOutOfRange, "ON, OFF, 1 or 0"};
    }
    on = one;
    return {};
}

Fault readRegister(std::string_view param, uint8_t& value)
{
    if (!startsElement(param.front())) {
        return {kInvalidCharacter, "in a parameter"};
    }
    constexpr uint32_t kMax = 255;
    const Fault outOfRange{kDataOutOfRange, "0 to 255"};
    uint32_t v = 0;
    switch (kindOf(param)) {
    case Kind::String:
    case Kind::Word:
        return {kDataTypeError, "a number 0 to 255"};
    case Kind::NonDecimal:
        if (Fault f = readNonDecimal(param, v)) {
            return f;
        }
        break;
    case Kind::Decimal: {
        Decimal d;
        if (Fault f = readDecimal(param, d)) {
            return f;
        }
        if (!d.suffix.empty()) {
            return {kDataTypeError, "a number 0 to 255"};
        }
        if (!roundToInteger(d, kMax, v)) {
            return outOfRange;
        }
        break;
    }
    }
    if (v > kMax) {
        return outOfRange;
    }
    value = static_cast<uint8_t>(v);
    return {};
}

Fault readBound(std::string_view param, bool& maximum)
{
    if (!startsElement(param.front())) {
        return {kInvalidCharacter, "in a parameter"};
    }
    if (kindOf(param) != Kind::Word) {
        return {kDataTypeError, "MIN or MAX"};
    }
    if (Fault f = checkWord(param)) {
        return f;
    }
    if (matchesMnemonic(param, "MINimum") || matchesMnemonic(param, "MAXimum")) {
        maximum = matchesMnemonic(param, "MAXimum");
        return {};
    }
    return {kIllegalParameterValue, "MIN or MAX"};
}

std::string formatVolts(uint16_t code)
{
    // to_chars never looks at the locale and rounds as printf does.
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, dacmodel::DacModel::codeToVolts(code),
                                 std::chars_format::scientific, 8);
    std::string text = "+";
    for (const char* p = buf; p != r.ptr; ++p) {
        text += *p == 'e' ? 'E' : *p;
    }
    return text;
}

} // namespace scpi
