// SPDX-License-Identifier: GPL-3.0-or-later
// voltset: issues one command to the DAC, on SPI0, through the kernel's SPI
// device with --device or, with -s, to the simulator. Parses and validates the options, creates one driver, calls one
// operation and exits.
#include <dacdrive/ILtc2600.h>

#include <frontend/DriverFrontEnd.h>
#include <frontend/DriverOptions.h>
#include <frontend/OptionError.h>
#include <frontend/OutputPolicy.h>

#include <common/Escape.h>
#include <common/Int32Conv.h>
#include <common/SpeedOption.h>

#include <voltset/Version.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <iostream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using dacdrive_common::atoi32;
using dacdrive_common::strtol32;

static int simulator_flag = 0;

// Values of the long options without a short letter.
enum LongOnly { kDevice = 1000, kSpeed, kVersion };

// "s" and "d" are exact aliases: they keep --s for --simulator and --d for
// --data, which --speed and --device would otherwise make ambiguous.
static struct option long_options[] = {
    {"simulator", no_argument, nullptr, 's'},
    {"s", no_argument, nullptr, 's'},
    {"cmd", required_argument, nullptr, 'c'},
    {"numdac", required_argument, nullptr, 'n'},
    {"data", required_argument, nullptr, 'd'},
    {"d", required_argument, nullptr, 'd'},
    {"device", required_argument, nullptr, kDevice},
    {"speed", required_argument, nullptr, kSpeed},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// voltset's own refusals: the message alone, status 1.
static const frontend::OptionErrorStyle kRefusal{};

[[noreturn]] static void refuse(const std::string& message)
{
    frontend::refuseCommandLine(kRefusal, message);
}

// Stores `num` as the channel when it is 0-7 or 15; returns -1 otherwise.
int getDacId(int num, dacID_t* id)
{
    if ((num >= 0 && num <= 7) || num == 15) {
        *id = static_cast<dacID_t>(num);
        return 0;
    }
    return -1;
}

[[noreturn]] void displayUsage(const char* progName)
{
    printf("\nusage : %s  [-s|--simulator] -c|--cmd COMMAND -n|--numdac DAC [-d|--data DATA]\n",
           progName);
    puts("avec :");
    // The U+FFFC after "0 :" and after "0...7 :" is kept on purpose: the usage text is fixed byte for byte.
    puts(". COMMAND : n° de la commande à exécuter sur le DAC\n"
         "   0 :\xEF\xBF\xBCWrite to Input Register n\n"
         "   1 : Update (Power Up) DAC Register n\n"
         "   2 : Write to Input Register n\n"
         "   3 : Update (Power Up) All n Write to and Update (Power Up) n\n"
         "   4 : PowerDown n\n"
         "  15 : No operation");
    puts(". DAC : n° du DAC cible\n"
         "   0...7 :\xEF\xBF\xBC"
         "DACs A à H\n"
         "      15 : Tous les DACs");
    // "65335" (for 65535) is kept on purpose: the usage text is fixed byte for byte.
    puts(". DATA : valeur 16bits à envoyer sur le DAC (0...65335 ou 0x0...0xFFFF)");
    exit(1);
}

// Converts the -d argument: a leading "0x" selects base 16, anything else
// base 10. Ends the process on a range error or when no digit is found.
static uint32_t convertData(const char* arg)
{
    const char* digits = arg;
    int base = 10;
    if (arg[0] == '0' && arg[1] == 'x') {
        digits = arg + 2;
        base = 16;
    }
    char* end = nullptr;
    errno = 0;
    const int32_t result = strtol32(digits, &end, base);
    if ((errno == ERANGE && (result == INT32_MAX || result == INT32_MIN))
        || (errno != 0 && result == 0)) {
        perror("strtol");
        exit(1);
    }
    if (end == digits) {
        fputs("No digits were found\n", stderr);
        exit(1);
    }
    return static_cast<uint32_t>(result);
}

// True when standard output is a pipe or socket whose reader has gone.
static bool readerGone()
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        return false;
    }
    pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & (POLLERR | POLLHUP)) != 0;
}

// At exit, once a driver exists: a failed write on standard output is
// reported, unless the reader simply went away (a closed pipe is no error
// of ours). The exit status is left as it is.
static void reportOutputError()
{
    errno = 0;
    const bool flushed = fflush(stdout) == 0;
    const int err = errno;
    if ((flushed && !ferror(stdout) && !std::cout.fail()) || readerGone()) {
        return;
    }
    if (!flushed && err != 0) {
        fprintf(stderr, "voltset : erreur d'écriture sur la sortie standard : %s\n", strerror(err));
    } else {
        fputs("voltset : erreur d'écriture sur la sortie standard\n", stderr);
    }
}

// getopt_long, its diagnostics in its own words, but with the control
// bytes of what they quote (an option, the program's name) escaped: they
// are caught in memory, then written to standard error. One memory stream
// serves every call: getopt_long rarely says anything.
static int nextOption(int argc, char* argv[])
{
    static char* text = nullptr;
    static size_t size = 0;
    static FILE* caught = open_memstream(&text, &size);
    FILE* const errors = stderr;
    // Assigning stderr is a glibc extension (stderr is a plain variable there).
    if (caught != nullptr) {
        stderr = caught;
    }
    const int c = getopt_long(argc, argv, "sc:n:d:", long_options, nullptr);
    if (caught != nullptr) {
        stderr = errors;
        if (fflush(caught) == 0 && size != 0) {
            std::string shown(text, size);
            const bool lineFeed = shown.back() == '\n';
            if (lineFeed) {
                shown.pop_back();
            }
            shown = dacdrive_common::escapeControls(shown) + (lineFeed ? "\n" : "");
            fwrite(shown.data(), 1, shown.size(), stderr);
            // Emptied for the next call: the size follows the position.
            rewind(caught);
            fflush(caught);
        }
    }
    return c;
}

int main(int argc, char* argv[])
{
    uint32_t cmd = 0;
    dacID_t dacid = DAC_A;
    uint32_t value = 0;
    bool haveCmd = false;
    bool haveDac = false;
    const char* device = nullptr;
    const char* speedText = nullptr;
    uint32_t speedHz = dacdrive_common::kDefaultSpeedHz;

    int c;
    while ((c = nextOption(argc, argv)) != -1) {
        switch (c) {
        case 's':
            simulator_flag = 1;
            break;
        case 'c':
            // Negative numbers wrap to values above 4.
            cmd = static_cast<uint32_t>(atoi32(optarg));
            haveCmd = true;
            break;
        case 'n':
            if (getDacId(atoi32(optarg), &dacid) != 0) {
                puts("Numero DAC invalide !");
                exit(1);
            }
            haveDac = true;
            break;
        case 'd':
            value = convertData(optarg);
            break;
        case kDevice:
            // Refused as it is read, as a bad --speed: no set-up follows.
            if (const char* problem = frontend::devicePathProblem(optarg)) {
                refuse(problem);
            }
            device = optarg;
            break;
        case kSpeed:
            if (!dacdrive_common::readSpeedHz(optarg, speedHz)) {
                refuse(dacdrive_common::badSpeedMessage(optarg));
            }
            speedText = optarg;
            break;
        case kVersion:
            printf("voltset %s\n", VOLTSET_VERSION);
            exit(0);
        case '?':
        case 'h':
        default:
            displayUsage(argv[0]);
        }
    }

    // Both are required: without them an arbitrary frame would be sent.
    if (!haveCmd || !haveDac) {
        fprintf(stderr, "Option manquante : %s\n", haveCmd ? "-n" : "-c");
        displayUsage(argv[0]);
    }
    if (const char* conflict = frontend::driverConflict(simulator_flag != 0, device != nullptr)) {
        refuse(conflict);
    }
    if (speedText != nullptr && device == nullptr) {
        refuse("--speed ne va qu'avec --device");
    }

    frontend::DriverChoice choice;
    choice.simulator = simulator_flag != 0;
    choice.device = device;
    choice.speedHz = speedHz;
    const frontend::Driver driver = frontend::makeDriver(choice);
    // From here on the command must go out whatever happens to standard
    // output: a reader that closes early gives write errors, not SIGPIPE.
    // (Set only now, so that the lookup's pidof keeps the usual disposition.)
    frontend::keepSendingWithoutReader();
    atexit(reportOutputError);

    const uint16_t data = static_cast<uint16_t>(value & 0xFFFFu);
    if (cmd > 4) {
        puts("Commande inconnue");
        exit(1);
    }
    const int result = frontend::issue(*driver.dac, cmd, dacid, data);

    // The driver is deliberately left alive: no tear-down runs on exit.
    // A frame the simulator did not get, or that the kernel's SPI device
    // refused, fails the run. On the bus, the read-back echoes earlier
    // frames, so a mismatch there is normal.
    if (frontend::frameLost(driver, result)) {
        return 1;
    }
    return 0;
}
