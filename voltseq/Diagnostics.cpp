// SPDX-License-Identifier: GPL-3.0-or-later
// Messages on standard error.
#include "Diagnostics.h"

#include <cinttypes>
#include <cstdio>

#include <common/Escape.h>

namespace voltseq {

const char* const kProgramName = "voltseq";

const frontend::OptionErrorStyle kOptionErrors{"voltseq: ", kProgramName, nullptr};

// Every message may quote input (a file name, a field, an option): its
// control bytes go out escaped.
void programError(const std::string& text)
{
    const std::string shown = dacdrive_common::escapeControls(text);
    std::fprintf(stderr, "%s: %s\n", kProgramName, shown.c_str());
}

void lineError(const std::string& source, uint64_t line, const std::string& text)
{
    const std::string where = dacdrive_common::escapeControls(source);
    const std::string shown = dacdrive_common::escapeControls(text);
    std::fprintf(stderr, "%s:%" PRIu64 ": %s\n", where.c_str(), line, shown.c_str());
}

} // namespace voltseq
