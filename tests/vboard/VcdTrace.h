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

/// The bytes sigrok-cli's SPI decoder finds on one line of the VCD file
/// (`annotation`: "mosi-data" or "miso-data"), as "30 80 00".
std::string sigrokDecode(const std::string& vcdPath, const char* annotation);

/// True when sigrok-cli is there to decode.
bool sigrokAvailable();

} // namespace vcdtrace

/// Skips the current test where sigrok-cli is not installed.
#define VBOARD_REQUIRE_SIGROK()                                                              \
    do {                                                                                     \
        if (!::vcdtrace::sigrokAvailable()) {                                                \
            GTEST_SKIP() << "sigrok-cli is not installed (scripts/install-deps.sh installs it)"; \
        }                                                                                    \
    } while (0)
