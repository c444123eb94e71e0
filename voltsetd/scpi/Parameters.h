// SPDX-License-Identifier: GPL-3.0-or-later
// Readers of the parameters the commands take: levels in volts, codes,
// booleans, register values, MIN|MAX. Each knows which kinds of data
// (decimal, non-decimal, word, string) it takes and which error the
// others are.
#pragma once

#include <cstdint>
#include <string_view>

#include "Status.h"

namespace scpi {

/// A level: NRf with an optional unit V, MV or UV (any case, blanks
/// before it allowed), or MINimum / MAXimum / DEFault (0 V, 5 V, 0 V), to
/// the nearest code, halves up. -222 below 0 V or above 5 V by any amount,
/// -131 for another unit, -104 for a string or a non-decimal number, -224
/// for another word, -102 for a malformed number.
Fault readVolts(std::string_view param, uint16_t& code);

/// A code: NR1 0-65535, #H (or #Q, #B) digits, MIN / MAX / DEF. -104 for a
/// decimal point, an exponent or a unit.
Fault readCode(std::string_view param, uint16_t& code);

/// ON / OFF, or a number equal to 1 or 0.
Fault readBoolean(std::string_view param, bool& on);

/// A register value 0-255 (*ESE, *SRE): NRf rounded half up, or #H digits.
Fault readRegister(std::string_view param, uint8_t& value);

/// The optional parameter of a level query: MINimum or MAXimum.
Fault readBound(std::string_view param, bool& maximum);

} // namespace scpi
