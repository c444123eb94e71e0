// SPDX-License-Identifier: GPL-3.0-or-later
// What voltset does with a command line, computed from its documented rules
// alone: GNU getopt_long with the option string "sc:n:d:" and the long
// options simulator, cmd, numdac, data and help (permutation of non-option
// words, unambiguous abbreviations, "--", grouped short options, attached
// or separate arguments), the board's 32-bit number conversions (atoi for
// -c and -n, strtol in base 10 or, after a leading "0x", base 16 for -d,
// saturating at the signed 32-bit limits), the order of the checks, and the
// frame the one command sends. The campaign compares voltset with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace argmodel {

enum class Outcome {
    Sent,           // one frame queued, status 0
    Help,           // --help: usage text, status 1
    ParserError,    // getopt's own diagnostic, then the usage text, status 1
    MissingOption,  // -c or -n absent: a message, then the usage text, status 1
    InvalidDac,     // "Numero DAC invalide !", status 1
    OutOfRange,     // "strtol: Numerical result out of range", status 1
    NoDigits,       // "No digits were found", status 1
    UnknownCommand  // driver set up, then "Commande inconnue", status 1
};

const char* name(Outcome outcome);

struct Expectation {
    Outcome outcome = Outcome::ParserError;
    uint32_t word = 0;          // the frame word, for Sent
    bool simulator = false;     // -s or --simulator seen among the options
    std::string missing;        // "-c" or "-n", for MissingOption
};

/// The result of strtol on `text` in `base` (10 or 16), as the 32-bit board
/// computes it: `end` is how many characters it consumed (0 when it read no
/// number), `range` the ERANGE of a value beyond the signed 32-bit limits,
/// which then saturates.
struct Conversion {
    int32_t value = 0;
    bool range = false;
    size_t end = 0;
};
Conversion strtol32(const std::string& text, int base);

/// atoi on the board: strtol in base 10, the value alone.
int32_t atoi32(const std::string& text);

/// `args` are the words after the program name. `posixlyCorrect`: getopt
/// then stops at the first word that is not an option, as it does when
/// POSIXLY_CORRECT is set in the environment.
Expectation expect(const std::vector<std::string>& args, bool posixlyCorrect = false);

} // namespace argmodel
