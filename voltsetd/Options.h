// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of voltsetd.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Access.h"
#include "ListenAddress.h"

namespace voltsetd {

extern const char* const kDefaultBootIdFile;

struct Options {
    bool simulator = false;          // -s, --simulator
    bool haveDevice = false;         // --device given
    std::string device;              // --device PATH
    uint32_t speedHz = 0;            // --speed HZ; 0 = the driver's default
    std::vector<ListenAddress> listen; // --listen ADDR...; default 127.0.0.1:5025
    std::vector<Cidr> allow;         // --allow CIDR...
    std::string stateFile;           // --state FILE; empty = nothing kept
    bool restore = false;            // --restore
    uint32_t maxClients = 16;        // --max-clients N
    bool quiet = false;              // --quiet
    std::vector<ListenAddress> http; // --http ADDR...: the front panel; none = off
    std::vector<std::string> httpHosts; // --http-host NAME...
    // Where the boot id is read; only the tests change it, with the
    // undocumented --test-boot-id-file.
    std::string bootIdFile = kDefaultBootIdFile;
};

enum class ParseStatus { Run, Help, Version, Error };

/// Reads the options. On Error, `error` holds the message (without the
/// program's name).
ParseStatus parseOptions(int argc, char** argv, Options& options, std::string& error);

/// The text of --help.
const char* usageText();

} // namespace voltsetd
