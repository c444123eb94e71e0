// SPDX-License-Identifier: GPL-3.0-or-later
// The option that GNU getopt_long has just reported a problem with, as the
// user wrote it, for the programs' own messages.
#pragma once

#include <getopt.h>

#include <string>

namespace dacdrive_common {

// The option getopt stopped at, as written (a long one without its value),
// a short one alone even when grouped with others ("-qx" gives "-x").
// optopt holds the short letter, or the value of a long option given an
// argument it does not take or missing one; it is 0 for an unknown long
// option. A long option is told from a short one by matching its name and
// value, since getopt may not have moved past the word of a grouped short
// option yet. Call it right after getopt_long returned '?' or ':'.
inline std::string offendingOption(char** argv, const option* longOptions)
{
    const std::string w = argv[optind - 1];
    if (w.compare(0, 2, "--") == 0) {
        const std::string name = w.substr(0, w.find('='));
        if (optopt == 0) {
            return name;
        }
        for (const option* o = longOptions; o->name != nullptr; ++o) {
            if (o->val == optopt && std::string(o->name).compare(0, name.size() - 2, name, 2) == 0) {
                return name;
            }
        }
    }
    return std::string("-") + static_cast<char>(optopt);
}

// The programs' words for what getopt_long (with opterr 0 and a leading
// ':' in its short options) returned `c` for: ':' for an option without its
// argument, anything else for an unknown or misused option.
inline std::string optionProblem(int c, char** argv, const option* longOptions)
{
    if (c == ':') {
        return "l'option " + offendingOption(argv, longOptions) + " demande un argument";
    }
    return "option inconnue ou mal employée : " + offendingOption(argv, longOptions);
}

} // namespace dacdrive_common
