// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of voltseq: GNU getopt_long with messages of our own.
#include "Options.h"

#include <common/OptionName.h>
#include <common/SpeedOption.h>

#include <frontend/DriverOptions.h>

#include <getopt.h>

#include "Numbers.h"
#include "Sources.h"
#include "WireTime.h"

namespace voltseq {

namespace {

// Turns argv into an Options, or into an error message or a request for help or the version.
// parseOptions lets getopt_long walk the options and checks each value as it comes; conflicts
// between options wait until the loop is over, since options may come in any order. The sources
// are what getopt_long leaves from optind on. The codes of the long-only options start at 1000 so
// that none equals a letter such as 's', or the ':' and '?' that getopt_long returns for errors.
enum LongOnly { kDryRun = 1000, kSpeed, kDevice, kRepeat, kRealtime, kVersion };

} // namespace

const char* usageText()
{
    // The limits are written out by hand here and in the messages below: a change to the readers
    // in Numbers.cpp, to kMaxWaitNs or to kRealtimePriority needs the same change in this text.
    return "usage : voltseq [-s|--simulator] [-r|--rate HZ] [--repeat N] [--realtime]\n"
           "                [--speed HZ] [--dry-run] [FICHIER...]\n"
           "        voltseq --device CHEMIN [--speed HZ] [-r|--rate HZ] [--repeat N]\n"
           "                [--realtime] [--dry-run] [FICHIER...]\n"
           "Envoie au DAC, par un seul pilote, les commandes lues dans les FICHIERs\n"
           "dans l'ordre, ou sur l'entrée standard sans FICHIER ou pour « - ».\n"
           "\n"
           "Une commande par ligne : COMMANDE DAC [DONNÉE], séparés par des blancs ;\n"
           "les lignes vides et ce qui suit « # » sont ignorés.\n"
           "  COMMANDE  0 à 4, comme voltset -c\n"
           "  DAC       0 à 7 (voies A à H), ou 15 pour toutes\n"
           "  DONNÉE    0 à 65535, 0x0 à 0xffff, ou une tension de 0V à 5V (2.5V) ;\n"
           "            requise pour les commandes 0, 2 et 3, refusée pour 1 et 4\n"
           "Une ligne « wait DURÉE » (10ms, 0.5s, 250us ; 0 à 3600 s) fait une pause.\n"
           "\n"
           "Options :\n"
           "  -s, --simulator  envoie les trames au simulateur simdac (sinon SPI0)\n"
           "      --device CHEMIN\n"
           "                   envoie les trames par le périphérique SPI du noyau CHEMIN\n"
           "                   (/dev/spidev0.0 : CE0 de SPI0), sans root\n"
           "      --speed HZ   horloge SPI au plus HZ : 1 à 50000000 Hz avec --device\n"
           "                   (1000000 par défaut), 3815 à 50000000 sur SPI0 (diviseur\n"
           "                   pair ; sans --speed, celui que tient le contrôleur,\n"
           "                   65536 au démarrage)\n"
           "  -r, --rate HZ    une commande toutes les 1/HZ secondes (0.001 à 1000000)\n"
           "      --repeat N   joue la séquence N fois (0 : jusqu'à l'arrêt par Ctrl-C)\n"
           "      --realtime   mémoire verrouillée et SCHED_FIFO, priorité 49 (avec\n"
           "                   --rate ou des pauses)\n"
           "      --dry-run    vérifie et affiche les commandes décodées, sans rien envoyer\n"
           "  -h, --help       affiche cette aide\n"
           "      --version    affiche la version\n"
           "\n"
           "Ctrl-C (SIGINT), SIGTERM et SIGHUP arrêtent la suite entre deux commandes.\n";
}

ParseStatus parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // With a null third member, getopt_long returns the fourth, so --rate arrives as 'r' and
    // shares the case of -r. The entry of zeros ends the table.
    static const option kLong[] = {
        {"simulator", no_argument, nullptr, 's'},
        // Exact aliases: --s stays --simulator and --d --dry-run, which
        // --speed and --device would otherwise make ambiguous.
        {"s", no_argument, nullptr, 's'},
        {"rate", required_argument, nullptr, 'r'},
        // And --r stays --rate, which --repeat and --realtime would make
        // ambiguous.
        {"r", required_argument, nullptr, 'r'},
        {"repeat", required_argument, nullptr, kRepeat},
        {"realtime", no_argument, nullptr, kRealtime},
        {"dry-run", no_argument, nullptr, kDryRun},
        {"d", no_argument, nullptr, kDryRun},
        {"device", required_argument, nullptr, kDevice},
        {"speed", required_argument, nullptr, kSpeed},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // Keeps getopt_long from printing its own messages; the caller gets them through `error`
    // instead.
    opterr = 0;
    // optind is a global of the C library; setting it makes the scan start at argv[1] even if
    // something has used getopt before.
    optind = 1;
    for (;;) {
        // The leading ':' makes a missing argument come back as ':' rather than '?'; both end in
        // the default case. Unless POSIXLY_CORRECT is set, GNU getopt_long moves the FILEs behind
        // the options, so "a.txt -s" works like "-s a.txt".
        const int c = getopt_long(argc, argv, ":sr:h", kLong, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 's':
            options.simulator = true;
            break;
        case 'r':
            // Malformed and out-of-range values share one message. When -r is given twice, both
            // values must be valid and the last one holds.
            if (readRate(optarg, options.rateMilliHz) != NumberStatus::Ok) {
                error = std::string("fréquence invalide : « ") + optarg
                    + " » (de 0.001 à 1000000 Hz, trois décimales au plus)";
                return ParseStatus::Error;
            }
            break;
        case kDryRun:
            options.dryRun = true;
            break;
        case kDevice:
            if (const char* problem = frontend::devicePathProblem(optarg)) {
                error = problem;
                return ParseStatus::Error;
            }
            options.device = optarg;
            break;
        case kSpeed:
            if (!dacdrive_common::readSpeedHz(optarg, options.speedHz)) {
                error = dacdrive_common::badSpeedMessage(optarg);
                return ParseStatus::Error;
            }
            break;
        case kRepeat: {
            uint32_t n = 0;
            // 0 passes here and means a run without end; the empty text and signs are refused by
            // readDecimal.
            if (readDecimal(optarg, UINT32_MAX, n) != NumberStatus::Ok) {
                error = std::string("nombre de passes invalide : « ") + optarg
                    + " » (0 pour sans fin, ou de 1 à 4294967295)";
                return ParseStatus::Error;
            }
            options.repeat = n;
            break;
        }
        case kRealtime:
            options.realtime = true;
            break;
        case 'h':
            // Returns at once, without looking at later options or at conflicts: "-h -r x" gives
            // the help, but "-r x -h" gives the error on the rate.
            return ParseStatus::Help;
        case kVersion:
            return ParseStatus::Version;
        default:
            error = dacdrive_common::optionProblem(c, argv, kLong);
            return ParseStatus::Error;
        }
    }
    if (const char* conflict = frontend::driverConflict(options.simulator, !options.device.empty())) {
        error = conflict;
        return ParseStatus::Error;
    }
    // Must come before the SPI0 check at the end, which relies on it to rule out the simulator.
    if (options.simulator && options.speedHz != 0) {
        error = "--speed et -s s'excluent";
        return ParseStatus::Error;
    }
    for (int i = optind; i < argc; ++i) {
        options.sources.emplace_back(argv[i]);
    }
    // Filled in before the check on --repeat, so that "--repeat 3" without a FILE is refused just
    // as with "-".
    if (options.sources.empty()) {
        options.sources.emplace_back(kStdinArgument);
    }
    // Also true for 0, the run without end. An explicit "--repeat 1" is the default and goes with
    // standard input.
    if (options.repeat != 1) {
        for (const std::string& source : options.sources) {
            if (source == kStdinArgument) {
                error = "l'entrée standard ne se répète pas : --repeat veut des FICHIERs";
                return ParseStatus::Error;
            }
        }
    }
    // An empty device means SPI0 at this point, as -s with a speed was refused above. With
    // --device this lower limit does not apply.
    if (options.speedHz != 0 && options.device.empty()) {
        // SPI0's divider reaches no slower clock.
        if (options.speedHz < kSpi0MinSpeedHz) {
            error = "vitesse trop basse pour SPI0 : « " + std::to_string(options.speedHz)
                + " » (au moins " + std::to_string(kSpi0MinSpeedHz) + " Hz, le diviseur 65536)";
            return ParseStatus::Error;
        }
    }
    return ParseStatus::Run;
}

} // namespace voltseq
