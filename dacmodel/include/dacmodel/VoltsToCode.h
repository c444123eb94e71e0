// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's code for a voltage written in decimal: exact integer
// arithmetic on the digits, never binary floating point, so every reader
// of volts (voltseq's data fields, voltsetd's SCPI levels) rounds alike.
#pragma once

#include <cstdint>
#include <string_view>

namespace dacmodel {

/// The nearest code of the 5 V span to `whole`.`fraction` volts, code =
/// volts * 65535 / 5 with halves rounded up (2.5 V is 32768, 5 V 65535).
/// Both parts are decimal digits only, of any length (leading zeros in
/// `whole`, trailing zeros in `fraction` allowed, either part empty).
/// False, `code` untouched, when the voltage is above 5 V by any amount.
bool voltsToCode(std::string_view whole, std::string_view fraction, uint16_t& code);

} // namespace dacmodel
