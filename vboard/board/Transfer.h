// SPDX-License-Identifier: GPL-3.0-or-later
// What one chip-select assertion carried, from SPI0 (TA set to TA
// cleared) or from a spidev message, for the log line it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vboard {

/// One TA assertion, from TA set to TA cleared.
struct Transfer {
    /// The bytes kept for the log line, each way, and the transfer lengths
    /// listed: a select the program holds for ever still makes one line
    /// of bounded size, which says how much it left out.
    static constexpr size_t kLoggedBytes = 8192;
    static constexpr size_t kLoggedLengths = 512;

    unsigned chipSelect = 0;   // CS field: 0, 1, 2 (3 none)
    bool reachedWire = false;  // GPIO 7 to 11 were all in ALT0
    unsigned pinsNotAlt0 = 0;  // bit n for GPIO n, when they were not
    unsigned mode = 0;         // CPOL * 2 + CPHA
    uint32_t divider = 0;      // 2 to 65536
    std::vector<uint8_t> mosi, miso; // the first kLoggedBytes
    uint64_t bytes = 0;              // every byte the assertion clocked
    uint64_t startNs = 0;
    uint64_t clockNs = 0;      // time spent clocking: bits x period
    uint64_t sourceHz = 0;           // the clock the divider divides, set by the controller
    const char* dividerName = "CDIV"; // the divider's name in the log
    // Set by a spidev device: its name and the length of each transfer of
    // the message that this assertion carried.
    std::string device;
    std::vector<uint32_t> lengths;   // the first kLoggedLengths
    uint64_t transfers = 0;          // all of them

    void addByte(uint8_t out, uint8_t in)
    {
        if (++bytes <= kLoggedBytes) {
            mosi.push_back(out);
            miso.push_back(in);
        }
    }
    void addLength(uint32_t length)
    {
        if (++transfers <= kLoggedLengths) {
            lengths.push_back(length);
        }
    }
};

} // namespace vboard
