// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding of one line of a sequence: "COMMAND DAC [DATA]" or "wait
// DURATION", blanks between the fields, "#" starting a comment.
#pragma once

#include <string>
#include <string_view>

#include "Command.h"

namespace voltseq {

struct ParsedLine {
    enum class Kind { Blank, Command, Wait, Error };
    Kind kind = Kind::Blank;
    voltseq::Command command;
    uint64_t waitNs = 0; // for Wait
    std::string error; // for Error: the message, without the "SOURCE:LINE: " prefix
};

/// Decodes `line`, given without its line feed (a carriage return left at
/// its end is dropped). Blank lines and comments give Blank. Fields are
/// separated by spaces and tabs; COMMAND is 0 to 4 and DAC 0 to 7 or 15, in
/// decimal; DATA (see readData) is required for commands 0, 2 and 3 and
/// refused for 1 and 4. "wait" followed by a DURATION (see readDuration)
/// gives Wait.
ParsedLine parseLine(std::string_view line);

} // namespace voltseq
