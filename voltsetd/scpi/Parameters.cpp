// SPDX-License-Identifier: GPL-3.0-or-later
// Parameter readers: see Parameters.h.
#include "Parameters.h"

#include "Ascii.h"

#include <dacmodel/DacModel.h>
#include "HeaderTree.h"
#include "Numbers.h"

namespace scpi {

namespace {

// The kind follows from the first byte alone, so "5V" is Decimal and its unit is left to
// readDecimal. Each reader then decides which kinds it takes.
enum class Kind { Decimal, NonDecimal, Word, String };

// The kind of data a parameter is, from its first byte: -101 for a byte no
// parameter starts with, -102 for a word that holds more than a letter,
// then letters, digits or '_'.
Fault classify(std::string_view param, Kind& kind)
{
    // `param` must not be empty, since front() needs a character; splitUnit refuses empty
    // parameters before they get here.
    const char c = param.front();
    if (c == '"' || c == '\'') {
        kind = Kind::String;
    } else if (c == '#') {
        kind = Kind::NonDecimal;
    } else if (isLetter(c)) {
        kind = Kind::Word;
        // The whole word is checked, so "MAX 1" is malformed because of its blank, instead of
        // being an unknown word.
        for (const char w : param) {
            if (!isLetter(w) && !isDigit(w) && w != '_') {
                return {kSyntaxError, "malformed word"};
            }
        }
    } else if (isDigit(c) || c == '+' || c == '-' || c == '.') {
        kind = Kind::Decimal;
    } else {
        return {kInvalidCharacter, "in a parameter"};
    }
    return {};
}

// A number 0 to `max`: #H, #Q or #B digits, or a decimal number without a
// unit, NR1 alone when `wholeOnly`, otherwise NRf rounded half up.
// `wrongType` for a decimal point, an exponent or a unit refused, `range`
// for a value outside.
Fault readInteger(std::string_view param, Kind kind, uint32_t max, bool wholeOnly, const Fault& wrongType,
                  const Fault& range, uint32_t& out)
{
    uint32_t v = 0;
    if (kind == Kind::NonDecimal) {
        if (Fault f = readNonDecimal(param, v)) {
            return f;
        }
    } else {
        Decimal d;
        if (Fault f = readDecimal(param, d)) {
            return f;
        }
        // With `wholeOnly` the way the number is written counts, not its value: 10.0 and 1E3 are
        // refused although both are whole. Without it, 1E2 reads as 100.
        if (!d.suffix.empty() || (wholeOnly && (d.point || d.exponentWritten))) {
            return wrongType;
        }
        if (!roundToInteger(d, max, v)) {
            return range;
        }
    }
    // Needed for the non-decimal forms, which readNonDecimal limits only around the code range:
    // #H1FF is 511 and must fail against a `max` of 255. Decimal values were already held to `max`
    // by roundToInteger.
    if (v > max) {
        return range;
    }
    out = v;
    return {};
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

// Shared by readVolts and readCode for a word that is not a bound. With no detail, the queue entry
// is just the standard text.
const Fault kNotAllowedHere{kIllegalParameterValue, ""};

} // namespace

// `code` is set by a bound word or by voltsToCode; the faults for a wrong kind, a malformed number
// or an unknown unit return before touching it.
Fault readVolts(std::string_view param, uint16_t& code)
{
    Kind kind;
    if (Fault f = classify(param, kind)) {
        return f;
    }
    switch (kind) {
    case Kind::String:
    case Kind::NonDecimal:
        return {kDataTypeError, "a level is a decimal number"};
    case Kind::Word:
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
        // MV is millivolts here, in any case, not megavolts.
        shift = -3;
    } else if (matchesMnemonic(d.suffix, "UV")) {
        shift = -6;
    } else {
        return {kInvalidSuffix, "V, MV or UV"};
    }
    // Moving the exponent scales the value without any rounding: 2500 MV is digits "25" with
    // exponent 2, which becomes -1, so 2.5 V. It must happen before voltsToCode, which ignores the
    // suffix. The cap on written exponents leaves ample room for the shift.
    d.exponent += shift;
    return voltsToCode(d, code) ? Fault{} : Fault{kDataOutOfRange, "0 V to 5 V"};
}

Fault readCode(std::string_view param, uint16_t& code)
{
    Kind kind;
    if (Fault f = classify(param, kind)) {
        return f;
    }
    const Fault wrongType{kDataTypeError, "a code is a whole number without a unit"};
    switch (kind) {
    case Kind::String:
        return wrongType;
    case Kind::Word:
        return boundWord(param, code) ? Fault{} : kNotAllowedHere;
    case Kind::NonDecimal:
    case Kind::Decimal:
        break;
    }
    uint32_t v = 0;
    // `wholeOnly` is true, so a code is never rounded from a fraction: 100.5 is a type error, not
    // 101.
    if (Fault f = readInteger(param, kind, dacmodel::DacModel::kMaxCode, true, wrongType,
                              {kDataOutOfRange, "0 to 65535"}, v)) {
        return f;
    }
    // The cast loses nothing, because readInteger has already held `v` to the largest code.
    code = static_cast<uint16_t>(v);
    return {};
}

Fault readBoolean(std::string_view param, bool& on)
{
    Kind kind;
    if (Fault f = classify(param, kind)) {
        return f;
    }
    const char* const forms = "ON, OFF, 1 or 0";
    switch (kind) {
    case Kind::String:
    case Kind::NonDecimal:
        return {kDataTypeError, forms};
    case Kind::Word:
        // Both words are tested first, so that anything else falls through to -224 instead of
        // being taken as OFF.
        if (matchesMnemonic(param, "ON") || matchesMnemonic(param, "OFF")) {
            on = matchesMnemonic(param, "ON");
            return {};
        }
        return {kIllegalParameterValue, forms};
    case Kind::Decimal:
        break;
    }
    Decimal d;
    if (Fault f = readDecimal(param, d)) {
        return f;
    }
    if (!d.suffix.empty()) {
        return {kDataTypeError, forms};
    }
    // Works on the normalized digits, so 1.0 and 10E-1 both count as 1. Nothing is rounded: 0.6
    // and -1 are out of range.
    const bool one = !d.negative && d.digits == "1" && d.exponent == 0;
    if (!d.zero() && !one) {
        return {kDataOutOfRange, forms};
    }
    // Only zero or one can get here, so "not one" means zero; "-0" therefore reads as off.
    on = one;
    return {};
}

Fault readRegister(std::string_view param, uint8_t& value)
{
    Kind kind;
    if (Fault f = classify(param, kind)) {
        return f;
    }
    const Fault wrongType{kDataTypeError, "a number 0 to 255"};
    // Words are refused as a wrong type, MIN and MAX included, unlike in readVolts and readCode.
    if (kind == Kind::String || kind == Kind::Word) {
        return wrongType;
    }
    uint32_t v = 0;
    // Fractions are allowed and rounded before the range test: 31.5 becomes 32, while 255.5
    // becomes 256 and gives -222.
    if (Fault f = readInteger(param, kind, 255, false, wrongType, {kDataOutOfRange, "0 to 255"}, v)) {
        return f;
    }
    value = static_cast<uint8_t>(v);
    return {};
}

// Reports which bound was named instead of a code, so it does not go through boundWord. DEFault,
// which boundWord takes, is therefore refused here with -224. `maximum` is written only on
// success.
Fault readBound(std::string_view param, bool& maximum)
{
    Kind kind;
    if (Fault f = classify(param, kind)) {
        return f;
    }
    if (kind != Kind::Word) {
        return {kDataTypeError, "MIN or MAX"};
    }
    if (matchesMnemonic(param, "MINimum") || matchesMnemonic(param, "MAXimum")) {
        maximum = matchesMnemonic(param, "MAXimum");
        return {};
    }
    return {kIllegalParameterValue, "MIN or MAX"};
}

} // namespace scpi
