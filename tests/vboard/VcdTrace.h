// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the VCD file of the virtual board and cuts it into chip-select
// assertions, so that tests check the wire itself: how many clocks, the
// bits on MOSI and MISO at each rising SCLK edge, the clock's idle level
// and period, and on which edge MOSI changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vcdtrace {

struct Change {
    uint64_t time;
    std::string signal;
    bool level;
};

struct Trace {
    std::map<std::string, bool> initial;
    std::vector<Change> changes;
};

/// Parses the text of a VCD file; false (with `error`) when it is not one.
bool parse(const std::string& text, Trace& out, std::string& error);

/// One assertion of an active-low chip select.
struct Assertion {
    unsigned clocks = 0;             // rising SCLK edges while asserted
    std::vector<bool> mosi, miso;    // sampled at the rising edges
    bool sclkIdleLow = true;         // SCLK low when the line fell and rose
    bool mosiChangedWhileHigh = false; // MOSI changed while SCLK was high (not mode 0)
    uint64_t clockPeriod = 0;        // between the first two rising edges, ns
    uint64_t duration = 0;           // from the fall to the rise, ns
};

std::vector<Assertion> assertions(const Trace& trace, const std::string& chipSelect);

/// The bits taken eight at a time, MSB first.
std::vector<uint8_t> bytesMsbFirst(const std::vector<bool>& bits);

} // namespace vcdtrace
