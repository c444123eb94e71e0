// SPDX-License-Identifier: GPL-3.0-or-later
// The wire's levels, passed to its listeners change by change.
#include "Wire.h"

namespace vboard {

const char* signalName(Signal s)
{
    static const char* const names[kSignalCount] = {"SCLK", "MOSI", "MISO", "CE0", "CE1"};
    return s < kSignalCount ? names[s] : "?";
}

// At power-up the clock and data lines are low and both chip selects are
// pulled high (inactive for an active-low device).
Wire::Wire() : levels_{false, false, false, true, true} {}

void Wire::change(Signal s, bool level)
{
    if (levels_[s] == level) {
        return;
    }
    levels_[s] = level;
    for (WireListener* l : listeners_) {
        l->onChange(now_, s, level);
    }
}

void Wire::set(Signal s, bool level)
{
    change(s, level);
    if (s != MISO && misoDriver_) {
        change(MISO, misoDriver_());
    }
}

} // namespace vboard
