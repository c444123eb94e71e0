// SPDX-License-Identifier: GPL-3.0-or-later
// Command line of simdac.
#pragma once

#include <cstdio>
#include <string>

#include <frontend/OptionError.h>

namespace simdac {

struct Options {
    bool quiet = false;    // -q, --quiet: no frame lines, no table
    std::string statePath; // -S, --state FILE: JSON state file ("" = none)
    bool local = false;    // -l, --local: drop frames queued from outside its PID namespace
    bool background = false; // -b, --background: return once ready, the simulator goes on detached
};

enum class ParseStatus { Run, Help, Version, Error };

/// Parses argv. On Error, `error` holds a message for standard error.
ParseStatus parseOptions(int argc, char** argv, Options& options, std::string& error);

void printUsage(std::FILE* out);

/// How simdac refuses its command line: "simdac : <message>" on standard
/// error, then the usage text on standard output.
extern const frontend::OptionErrorStyle kOptionErrors;

} // namespace simdac
