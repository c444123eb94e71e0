// SPDX-License-Identifier: GPL-3.0-or-later
// simdac's command line and its usage text.
#include "Options.h"

#include <common/OptionName.h>

#include <getopt.h>

namespace simdac {

namespace {

// Turns argv into an Options value and a ParseStatus that main acts on, and holds the French usage
// text. The parser prints nothing: a refusal goes back through `error`, and main shows it with
// kOptionErrors. Options are filled in as they are read, so they are complete only when the result
// is Run.
enum LongOnly { kVersion = 1000 };

} // namespace

const frontend::OptionErrorStyle kOptionErrors{"simdac : ", nullptr, [] { printUsage(stdout); }};

ParseStatus parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // A long name returns the same letter as its short form, so one case serves both. The all-null
    // entry ends the table for getopt_long.
    static const option kLong[] = {
        {"quiet", no_argument, nullptr, 'q'},
        {"state", required_argument, nullptr, 'S'},
        {"local", no_argument, nullptr, 'l'},
        {"background", no_argument, nullptr, 'b'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Our own messages, in French, instead of getopt's.
    opterr = 0;
    // getopt keeps its position in this global; 1 starts at the first argument after the program
    // name.
    optind = 1;
    for (;;) {
        // The leading ':' makes a missing argument come back as ':' and an unknown option as '?';
        // both reach the default case, where optionProblem gets the code.
        const int c = getopt_long(argc, argv, ":qS:lbh", kLong, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'q':
            options.quiet = true;
            break;
        case 'S':
            options.statePath = optarg;
            // An empty path means "no state file" in Options, so `--state=` would otherwise
            // silently switch the file off.
            if (options.statePath.empty()) {
                error = "le nom du fichier d'état est vide";
                return ParseStatus::Error;
            }
            break;
        case 'l':
            options.local = true;
            break;
        case 'b':
            options.background = true;
            break;
        // Ends the parse at once: `-h --bogus` shows the help, `--bogus -h` is an error.
        case 'h':
            return ParseStatus::Help;
        case kVersion:
            return ParseStatus::Version;
        default:
            error = dacdrive_common::optionProblem(c, argv, kLong);
            return ParseStatus::Error;
        }
    }
    if (optind < argc) {
        error = std::string("argument inattendu : ") + argv[optind];
        return ParseStatus::Error;
    }
    return ParseStatus::Run;
}

// Nothing ties this text to kLong, the short option string or the stop signals in
// SignalSource.cpp: a change there must be repeated here by hand.
void printUsage(std::FILE* out)
{
    std::fputs(
        "Usage : simdac [-q|--quiet] [-S|--state FICHIER] [-l|--local] [-b|--background]\n"
        "               [-h|--help] [--version]\n"
        "\n"
        "Simulateur du convertisseur numérique-analogique à huit voies de 16 bits.\n"
        "Il reçoit les trames du pilote sous forme de signaux SIGRTMIN mis en file\n"
        "par sigqueue, et affiche l'état des voies A à H.\n"
        "\n"
        "Options :\n"
        "  -q, --quiet          n'affiche ni les trames ni le tableau des voies\n"
        "  -S, --state FICHIER  tient l'état à jour au format JSON dans FICHIER\n"
        "                       (remplacé d'un bloc après chaque lot de trames,\n"
        "                       et toutes les 100 ms pendant un lot qui dure)\n"
        "  -l, --local          ignore les trames des processus hors de son espace\n"
        "                       de noms PID (comptées dans « outside » de l'état)\n"
        "  -b, --background     se détache et rend la main une fois prêt, après la\n"
        "                       ligne « simdac prêt (pid : N) » ; avec --quiet, plus\n"
        "                       rien n'est écrit ensuite\n"
        "  -h, --help           affiche cette aide\n"
        "      --version        affiche la version\n"
        "\n"
        "SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU ou SIGPWR l'arrête, après le\n"
        "traitement des trames mises en file avant la demande.\n",
        out);
}

} // namespace simdac
