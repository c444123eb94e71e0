// SPDX-License-Identifier: GPL-3.0-or-later
// Parses vboard's command line.
#include "Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>

#include <common/OptionName.h>

namespace vboard {

// Turns vboard's argument list into an Options and holds the help text that main prints.
// parseOptions walks the options in order with getopt_long and checks each value as it is met, so
// the first bad one ends the parse with its message in error. What remains after the options
// becomes the program to run and its arguments. A repeated option overwrites the earlier value,
// and fields whose option is absent keep the defaults set in Options.
std::string usageText()
{
    return "usage : vboard [--state FICHIER] [--vcd FICHIER] [--miso sdo|none|mosi]\n"
           "              [--soc bcm2835|bcm2712] [--spidev-fail N] [--quiet]\n"
           "              [--] PROGRAMME [ARGUMENTS...]\n"
           "Exécute PROGRAMME sur une carte BCM2835 virtuelle : SPI0 et /dev/spidev0.0 et 0.1\n"
           "émulés, convertisseur derrière CE0.\n"
           "  --state FICHIER  état du convertisseur, lu au départ et remplacé à la fin\n"
           "  --vcd FICHIER    le fil (SCLK, MOSI, MISO, CE0, CE1) au format VCD\n"
           "  --miso FIL       ce qui attaque MISO : sdo (la sortie SDO du convertisseur,\n"
           "                   par défaut), none (rien, MISO lit 0), mosi (relié à MOSI)\n"
           "  --soc SOC        bcm2835 (par défaut) ou bcm2712 : un Pi 5, spidev sur le RP1,\n"
           "                   pas de SPI0 derrière /dev/mem\n"
           "  --spidev-fail N  le N-ième message spidev d'un processus échoue (EIO)\n"
           "  --quiet          pas de journal des transferts sur la sortie d'erreur\n"
           "  --help           affiche cette aide\n"
           "  --version        affiche la version\n";
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error)
{
    static const struct option longOptions[] = {
        {"state", required_argument, nullptr, 's'}, {"vcd", required_argument, nullptr, 'v'},
        {"miso", required_argument, nullptr, 'm'},  {"quiet", no_argument, nullptr, 'q'},
        {"soc", required_argument, nullptr, 'c'},   {"spidev-fail", required_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, 'h'},        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    // getopt_long keeps its position in globals: optind goes back to the first argument, and
    // opterr at 0 silences its own messages, since the text is built here in error.
    opterr = 0;
    optind = 1;
    for (;;) {
        // The "+" stops the scan at the first non-option: in "vboard --quiet prog --help", --help
        // stays with prog. The ":" makes a missing argument come back as ':' instead of '?', so
        // the two get different messages.
        const int c = getopt_long(argc, argv, "+:", longOptions, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 's':
        case 'v':
            // "--state=" gives an empty string, which main would take for an option that was not
            // given.
            if (*optarg == '\0') {
                error = std::string(c == 's' ? "--state" : "--vcd") + " : nom de fichier vide";
                return false;
            }
            (c == 's' ? out.statePath : out.vcdPath) = optarg;
            break;
        case 'm':
            out.miso = optarg;
            if (out.miso != "sdo" && out.miso != "none" && out.miso != "mosi") {
                error = "--miso : sdo, none ou mosi attendu, pas « " + out.miso + " »";
                return false;
            }
            break;
        case 'c':
            out.soc = optarg;
            if (out.soc != "bcm2835" && out.soc != "bcm2712") {
                error = "--soc : bcm2835 ou bcm2712 attendu, pas « " + out.soc + " »";
                return false;
            }
            break;
        case 'f': {
            const std::string text = optarg;
            char* end = nullptr;
            errno = 0;
            out.spidevFail = std::strtoull(text.c_str(), &end, 10);
            // strtoull alone is too lenient: it reads "12abc" as 12 and accepts "-1" by wrapping
            // it to a huge value, hence the digits-only test. errno catches a number too large for
            // the type, and 0 is refused because it means no failure in Options.
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos
                || errno != 0 || out.spidevFail == 0) {
                error = "--spidev-fail : entier positif attendu, pas « " + text + " »";
                return false;
            }
            break;
        }
        case 'q':
            out.quiet = true;
            break;
        case 'h':
            out.help = true;
            // Returns at once, so "vboard --help" needs no program and whatever follows goes
            // unchecked.
            return true;
        case 'V':
            out.version = true;
            return true;
        case ':':
            error = "argument manquant pour " + dacdrive_common::offendingOption(argv, longOptions);
            return false;
        // getopt_long returns '?' here, for instance for "--s", which could be --state, --soc or
        // --spidev-fail.
        default:
            error = "option inconnue ou ambiguë : " + dacdrive_common::offendingOption(argv, longOptions);
            return false;
        }
    }
    // optind is now the first argument after the options, past a "--" if there was one.
    for (int i = optind; i < argc; ++i) {
        out.program.emplace_back(argv[i]);
    }
    if (out.program.empty()) {
        error = "programme manquant";
        return false;
    }
    return true;
}

} // namespace vboard
