// SPDX-License-Identifier: GPL-3.0-or-later
// How a program refuses its command line: one shape for every program, each
// with its own prefix and what follows the message (the pointer to --help,
// or the usage text), status 1. Needs nothing but the C library, so that a
// program without a driver links it alone (dac_frontend_cli).
#pragma once

#include <string>

namespace frontend {

/// The exit status of a refused command line.
constexpr int kOptionErrorStatus = 1;

/// How one program words its refusals.
struct OptionErrorStyle {
    /// Written before each message: "voltseq: ", "simdac : ", or "" for none.
    const char* prefix = "";
    /// When set, the message is followed on standard error by
    /// "Essayez « <tryHelpFor> --help » pour plus d'informations.".
    const char* tryHelpFor = nullptr;
    /// When set (and tryHelpFor is not), called after the message: prints
    /// the usage text on the stream the program keeps for it.
    void (*usage)() = nullptr;
};

/// Writes the refusal of `message` on standard error as `style` shapes it,
/// control bytes escaped (a message quotes what the user typed), then what
/// follows it; returns kOptionErrorStatus, for main to return.
int optionError(const OptionErrorStyle& style, const std::string& message);

/// The same, then ends the process with kOptionErrorStatus.
[[noreturn]] void refuseCommandLine(const OptionErrorStyle& style, const std::string& message);

} // namespace frontend
