// SPDX-License-Identifier: GPL-3.0-or-later
// The lexical side of a program message: the line cut into message units
// at ';' (never inside a quoted string), and a unit cut into its header
// and its parameters at ','. Nothing here knows any command.
#pragma once

#include <string_view>
#include <vector>

#include "Status.h"

namespace scpi {

/// The units of a line, in order, blanks included (an empty line is one
/// empty unit). A ';' inside "..." or '...' does not end a unit.
std::vector<std::string_view> splitUnits(std::string_view line);

/// True for a unit holding only spaces and tabs.
bool isBlank(std::string_view unit);

/// A unit's parts: the header as written ("SOUR2:VOLT?") and each
/// parameter without the blanks around it.
struct UnitText {
    std::string_view header;
    std::vector<std::string_view> params;
};

/// Cuts a unit. -101 for a byte outside printable ASCII (tab allowed),
/// -102 for an empty parameter (",," or a trailing ',').
Fault splitUnit(std::string_view unit, UnitText& out);

} // namespace scpi
