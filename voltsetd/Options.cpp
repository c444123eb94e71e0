// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of voltsetd: GNU getopt_long with messages of our own.
#include "Options.h"

#include <common/OptionName.h>
#include <common/BoundedDecimal.h>
#include <common/SpeedOption.h>

#include <frontend/DriverOptions.h>

#include <getopt.h>

namespace voltsetd {

// Starting value of Options::bootIdFile. Linux draws this id at random at each boot and keeps it
// until the next one, so comparing it with the id kept in a state file tells a restarted daemon
// from a rebooted board.
const char* const kDefaultBootIdFile = "/proc/sys/kernel/random/boot_id";

namespace {

// Values getopt_long returns for options with no short letter. They start at 1000, above any
// character code, so none can be mistaken for 's', 'h', or the '?' and ':' that report errors.
enum LongOnly {
    kDevice = 1000, kSpeed, kListen, kAllow, kState, kRestore, kMaxClients, kQuiet, kVersion,
    kTestBootId, kHttp, kHttpHost
};

// Inclusive upper bound of --max-clients. The error message takes its number from here, but the
// help text spells out 1000 by hand, so the two change together.
constexpr uint32_t kMaxClientsLimit = 1000;

} // namespace

// One literal, joined from adjacent strings, with no value filled in at run time. The defaults and
// ranges it quotes (port 5025, 16 clients, 1 to 1000) are copies of those in the code and have to
// be kept equal to them.
const char* usageText()
{
    return "usage : voltsetd [-s|--simulator | --device CHEMIN [--speed HZ]]\n"
           "                 [--listen ADRESSE]... [--allow RÉSEAU]...\n"
           "                 [--state FICHIER [--restore]] [--max-clients N] [--quiet]\n"
           "                 [--http ADRESSE]... [--http-host NOM]...\n"
           "Sert le DAC en instrument SCPI (IEEE 488.2, SCPI-99) sur TCP et sockets Unix :\n"
           "une commande par ligne terminée par LF, par exemple « SOUR3:VOLT 2.5 » ou\n"
           "« *IDN? ». Un seul pilote pour toute la vie du démon ; les clients sont servis\n"
           "une ligne entière à la fois.\n"
           "\n"
           "Options :\n"
           "  -s, --simulator  envoie les trames au simulateur simdac (sinon SPI0)\n"
           "      --device CHEMIN\n"
           "                   envoie les trames par le périphérique SPI du noyau CHEMIN\n"
           "                   (/dev/spidev0.0 : CE0 de SPI0), qu'il verrouille pour lui\n"
           "                   seul : voltset et voltseq --device le refusent alors\n"
           "      --speed HZ   horloge SPI au plus HZ avec --device : 1 à 50000000 Hz\n"
           "                   (1000000 par défaut)\n"
           "      --listen ADRESSE\n"
           "                   écoute ADRESSE, répétable : HÔTE:PORT (IPv6 entre crochets,\n"
           "                   [::1]:5025 ; port 0 : un port libre) ou unix:CHEMIN (socket\n"
           "                   créé en mode 0660, qui ne remplace qu'un socket abandonné) ;\n"
           "                   127.0.0.1:5025 par défaut\n"
           "      --allow RÉSEAU\n"
           "                   sert aussi les clients de RÉSEAU, répétable :\n"
           "                   192.168.1.0/24, fd00::/8 ; sans --allow, seuls la boucle\n"
           "                   locale et les sockets Unix sont servis\n"
           "      --state FICHIER\n"
           "                   garde dans FICHIER (JSON) l'état des huit voies et\n"
           "                   l'identité du démarrage, réécrit après chaque ligne qui a\n"
           "                   envoyé une trame ; repris quand le démon redémarre dans le\n"
           "                   même démarrage de la carte\n"
           "      --restore    avec --state, après un redémarrage de la carte, renvoie les\n"
           "                   niveaux et états gardés (sinon : état de mise sous tension)\n"
           "      --max-clients N\n"
           "                   au plus N connexions à la fois, 1 à 1000 (16 par défaut)\n"
           "      --quiet      n'affiche que la ligne « prêt », pas la trace des trames\n"
           "      --http ADRESSE\n"
           "                   sert aussi le panneau de commande web sur ADRESSE, répétable,\n"
           "                   aux formes de --listen et sous les mêmes règles d'accès ;\n"
           "                   sans authentification : écoutez la boucle locale (tunnel SSH)\n"
           "      --http-host NOM\n"
           "                   accepte aussi NOM dans l'en-tête Host des requêtes HTTP, en\n"
           "                   plus de l'adresse jointe et de localhost, répétable\n"
           "  -h, --help       affiche cette aide\n"
           "      --version    affiche la version\n"
           "\n"
           "Prêt, il écrit sur la sortie standard une ligne\n"
           "  voltsetd : prêt (pid N) : ADRESSE...\n"
           "avec chaque adresse écoutée et son port réel. Sous systemd, il prend les\n"
           "sockets passés par LISTEN_FDS au lieu de --listen et signale READY=1 et\n"
           "STOPPING=1.\n"
           "SIGTERM, SIGINT et SIGHUP l'arrêtent après la ligne en cours (état écrit,\n"
           "sockets Unix retirés, statut 0).\n"
           "\n"
           "Statut 1 : option invalide, fichier d'état illisible ou invalide (jamais\n"
           "réécrit), écoute impossible, périphérique déjà tenu, simulateur absent\n"
           "avec -s ; statut 255 : SPI0 ou le périphérique SPI inutilisable (message\n"
           "sur la sortie standard).\n";
}

// Works in two passes: the loop stores each option as it is met, then the checks that involve
// several options run once all are known. `options` should arrive freshly constructed, since the
// repeatable options append to its lists, and it is complete only on Run: an Error leaves whatever
// was stored before it. When a single-valued option is repeated, the last one wins.
ParseStatus parseOptions(int argc, char** argv, Options& options, std::string& error)
{
    // Every flag pointer is null, so getopt_long returns the last column, which the switch below
    // tests. It also accepts any unambiguous prefix, and an exact name wins over a longer one:
    // --http is not confused with --http-host. A new name can therefore make an abbreviation that
    // used to work ambiguous. The all-zero entry ends the table.
    static const option kLong[] = {
        {"simulator", no_argument, nullptr, 's'},
        // Exact alias: --s stays --simulator, which --speed and --state
        // would otherwise make ambiguous.
        {"s", no_argument, nullptr, 's'},
        {"device", required_argument, nullptr, kDevice},
        {"speed", required_argument, nullptr, kSpeed},
        {"listen", required_argument, nullptr, kListen},
        {"allow", required_argument, nullptr, kAllow},
        {"state", required_argument, nullptr, kState},
        {"restore", no_argument, nullptr, kRestore},
        {"max-clients", required_argument, nullptr, kMaxClients},
        {"quiet", no_argument, nullptr, kQuiet},
        {"help", no_argument, nullptr, 'h'},
        // Exact alias: --h stays --help, which --http would make ambiguous.
        {"h", no_argument, nullptr, 'h'},
        {"http", required_argument, nullptr, kHttp},
        {"http-host", required_argument, nullptr, kHttpHost},
        {"version", no_argument, nullptr, kVersion},
        // For the tests only: the boot id read from another file. Not in
        // --help; its name starts as no other option does.
        {"test-boot-id-file", required_argument, nullptr, kTestBootId},
        {nullptr, 0, nullptr, 0},
    };
    // Stops getopt_long from printing its own messages; the default case builds the text instead.
    opterr = 0;
    // getopt keeps its position in a global, so it is reset for a call that follows another in the
    // same process.
    optind = 1;
    // Records that --speed was given, which the check after the loop needs whatever value speedHz
    // holds.
    bool haveSpeed = false;
    for (;;) {
        // The leading ':' makes a missing argument come back as ':' instead of '?', so the two
        // errors can be told apart.
        const int c = getopt_long(argc, argv, ":sh", kLong, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 's':
            options.simulator = true;
            break;
        case kDevice:
            // Returns null for an acceptable path, otherwise the message to show.
            if (const char* problem = frontend::devicePathProblem(optarg)) {
                error = problem;
                return ParseStatus::Error;
            }
            options.haveDevice = true;
            options.device = optarg;
            break;
        case kSpeed:
            if (!dacdrive_common::readSpeedHz(optarg, options.speedHz)) {
                error = dacdrive_common::badSpeedMessage(optarg);
                return ParseStatus::Error;
            }
            haveSpeed = true;
            break;
        case kListen:
        // Both options take the same address forms, so they share the parsing and differ only in
        // the list that receives the result. parseListenAddress writes the message itself on
        // failure.
        case kHttp: {
            ListenAddress address;
            if (!parseListenAddress(optarg, address, error)) {
                return ParseStatus::Error;
            }
            (c == kListen ? options.listen : options.http).push_back(address);
            break;
        }
        case kAllow: {
            Cidr network;
            // parseCidr only says yes or no, so the message is composed here, quoting the argument
            // as typed.
            if (!parseCidr(optarg, network)) {
                error = std::string("réseau invalide : « ") + optarg
                    + " » (ADRESSE/LONGUEUR, par exemple 192.168.1.0/24 ou fd00::/8)";
                return ParseStatus::Error;
            }
            options.allow.push_back(network);
            break;
        }
        case kState:
            // An empty stateFile means that no state is kept, so accepting `--state ""` would
            // silently turn the option off.
            if (*optarg == '\0') {
                error = "--state demande un chemin non vide";
                return ParseStatus::Error;
            }
            options.stateFile = optarg;
            break;
        case kRestore:
            options.restore = true;
            break;
        case kMaxClients:
            // The reader applies the upper bound; 0 needs its own test because it lies under that
            // bound, yet would leave no room for a single client.
            if (!dacdrive_common::readBoundedDecimal(optarg, kMaxClientsLimit, options.maxClients)
                || options.maxClients == 0) {
                error = std::string("nombre de clients invalide : « ") + optarg + " » (de 1 à "
                    + std::to_string(kMaxClientsLimit) + ")";
                return ParseStatus::Error;
            }
            break;
        case kQuiet:
            options.quiet = true;
            break;
        case kHttpHost:
            if (*optarg == '\0') {
                error = "--http-host demande un nom non vide";
                return ParseStatus::Error;
            }
            options.httpHosts.push_back(optarg);
            break;
        case kTestBootId:
            options.bootIdFile = optarg;
            break;
        case 'h':
            // Returns at once, so nothing after it is examined: `-h --bogus` shows the help, while
            // `--bogus -h` is an error.
            return ParseStatus::Help;
        case kVersion:
            return ParseStatus::Version;
        default:
            // Reached for '?' (unknown or ambiguous option, or an argument given to one that takes
            // none) and for ':' (argument missing).
            error = dacdrive_common::optionProblem(c, argv, kLong);
            return ParseStatus::Error;
        }
    }
    // GNU getopt_long moves the non-option arguments behind the options, so with `voltsetd foo -s`
    // the -s is still read and argv[optind] is then "foo". Only the first one left over is named.
    if (optind < argc) {
        error = std::string("argument en trop : « ") + argv[optind] + " »";
        return ParseStatus::Error;
    }
    // Done after the loop so that the order on the command line does not matter: `--speed 500000
    // --device /dev/spidev0.0` is as good as the reverse. A null result means no conflict.
    if (const char* conflict = frontend::driverConflict(options.simulator, options.haveDevice)) {
        error = conflict;
        return ParseStatus::Error;
    }
    if (haveSpeed && !options.haveDevice) {
        error = "--speed ne va qu'avec --device";
        return ParseStatus::Error;
    }
    // An empty stateFile can only mean that --state was not given, as the loop refuses an empty
    // path.
    if (options.restore && options.stateFile.empty()) {
        error = "--restore ne va qu'avec --state";
        return ParseStatus::Error;
    }
    // The default applies only when there is no --listen at all: given addresses replace it rather
    // than add to it. --http does not count, so with --http alone the SCPI port is still opened.
    if (options.listen.empty()) {
        ListenAddress address;
        parseListenAddress("127.0.0.1:5025", address, error);
        options.listen.push_back(address);
    }
    return ParseStatus::Run;
}

} // namespace voltsetd
