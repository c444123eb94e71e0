// SPDX-License-Identifier: GPL-3.0-or-later
// The refusal of a command line, in the shape every program shares.
#include <frontend/OptionError.h>

#include <common/Escape.h>

#include <cstdio>
#include <cstdlib>

namespace frontend {

int optionError(const OptionErrorStyle& style, const std::string& message)
{
    const std::string shown = dacdrive_common::escapeControls(message);
    std::fprintf(stderr, "%s%s\n", style.prefix, shown.c_str());
    if (style.tryHelpFor != nullptr) {
        std::fprintf(stderr, "Essayez « %s --help » pour plus d'informations.\n", style.tryHelpFor);
    } else if (style.usage != nullptr) {
        style.usage();
    }
    return kOptionErrorStatus;
}

void refuseCommandLine(const OptionErrorStyle& style, const std::string& message)
{
    std::exit(optionError(style, message));
}

} // namespace frontend
