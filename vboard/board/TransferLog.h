// SPDX-License-Identifier: GPL-3.0-or-later
// The log line of one chip-select assertion: what went out and came back,
// the mode, the clock and how long it took, and what the converter made of
// it ("CNA : ...") or why nothing reached the wire.
#pragma once

#include <string>

#include "Converter.h"
#include "Transfer.h"

namespace vboard {

/// The line, without the "vboard: " in front; `event` is what the
/// converter did at the end of the assertion.
std::string transferLine(const Transfer& t, const ConverterEvent& event);

} // namespace vboard
