// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of vboard:
//   vboard [--state FILE] [--vcd FILE] [--miso WIRE] [--soc SOC]
//          [--spidev-fail N] [--quiet] [--help] [--version] [--] PROGRAM [ARGS...]
// Long options only, abbreviations allowed; the first non-option ends
// vboard's options, so PROGRAM's own are left to it.
#pragma once

#include <string>
#include <vector>

namespace vboard {

struct Options {
    std::string statePath;
    std::string vcdPath;
    std::string miso = "sdo"; // sdo, none or mosi
    std::string soc = "bcm2835"; // bcm2835 or bcm2712 (a Pi 5)
    unsigned long long spidevFail = 0; // the spidev message failing with EIO, 0 none
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> program; // PROGRAM and its arguments
};

/// Parses argv; false with `error` set (a French message without the
/// "vboard: " prefix) on a usage error.
bool parseOptions(int argc, char** argv, Options& out, std::string& error);

/// The usage text, ending with a newline.
std::string usageText();

} // namespace vboard
