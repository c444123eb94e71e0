// SPDX-License-Identifier: GPL-3.0-or-later
// Messages on standard error: the program's own, prefixed "voltseq: " as
// GNU tools do, and those about one line of a source, "SOURCE:LINE: ".
// Control bytes in them are written escaped (\x1b, \r, \0, ...).
#pragma once

#include <cstdint>
#include <string>

#include <frontend/OptionError.h>

namespace voltseq {

/// The program's name in its messages.
extern const char* const kProgramName;

/// How voltseq refuses its command line: "voltseq: <message>", then the
/// pointer to --help, on standard error.
extern const frontend::OptionErrorStyle kOptionErrors;

/// "voltseq: <text>" and a line feed on standard error.
void programError(const std::string& text);

/// "<source>:<line>: <text>" and a line feed on standard error.
void lineError(const std::string& source, uint64_t line, const std::string& text);

} // namespace voltseq
