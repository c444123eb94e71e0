// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of voltseq.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace voltseq {

struct Options {
    bool simulator = false;   // -s, --simulator
    bool dryRun = false;      // --dry-run
    uint64_t rateMilliHz = 0; // -r, --rate HZ; 0 = as fast as the link goes
    std::string device;       // --device PATH; empty = SPI0, or the simulator with -s
    uint32_t speedHz = 0;     // --speed HZ; 0 = not given (SPI0 keeps whatever divider it holds)
    unsigned long long repeat = 1; // --repeat N; 0 = until stopped
    bool realtime = false;    // --realtime
    std::vector<std::string> sources; // the FILEs; "-" (also when none) is standard input
};

enum class ParseStatus { Run, Help, Version, Error };

/// Reads the options. On Error, `error` holds the message (without the
/// program name).
ParseStatus parseOptions(int argc, char** argv, Options& options, std::string& error);

/// The usage text printed by --help.
const char* usageText();

} // namespace voltseq
