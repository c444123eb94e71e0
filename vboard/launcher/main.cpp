// SPDX-License-Identifier: GPL-3.0-or-later
// vboard: runs a program on a virtual BCM2835 board (or, with --soc
// bcm2712, a Pi 5), its SPI0 emulated at the register level and its spidev
// devices at the kernel's interface, with the converter behind CE0. main only parses,
// validates and dispatches; one place decides each exit status.
#include <unistd.h>

#include <iostream>

#include <board/BoardState.h>
#include <common/Escape.h>
#include <dacmodel/StateFile.h>
#include <frontend/OptionError.h>
#include <voltset/Version.h>

#include "DeviceWall.h"
#include "Launch.h"
#include "Options.h"
#include "RunFolder.h"
#include "StaticCheck.h"
#include "VcdFile.h"

namespace {

int fail(const std::string& message)
{
    std::cerr << "vboard: " << dacdrive_common::escapeControls(message) << "\n";
    return 1;
}

// Why the emulation cannot work in this build, or nullptr.
const char* unsupportedReason()
{
#if !defined(__x86_64__)
    return "l'émulation de la carte ne fonctionne que sur x86_64 (accès piégés pas à pas)";
#elif defined(__SANITIZE_ADDRESS__)
    return "l'émulation de la carte ne fonctionne pas dans une construction avec "
           "AddressSanitizer, qui garde SIGSEGV pour lui";
#else
    return nullptr;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    vboard::Options options;
    std::string error;
    if (!vboard::parseOptions(argc, argv, options, error)) {
        static const frontend::OptionErrorStyle kRefusal{
            "vboard: ", nullptr, [] { std::cerr << vboard::usageText(); }};
        return frontend::optionError(kRefusal, error);
    }
    if (options.help) {
        std::cout << vboard::usageText();
        return 0;
    }
    if (options.version) {
        std::cout << "vboard " << VOLTSET_VERSION << "\n";
        return 0;
    }
    if (const char* reason = unsupportedReason()) {
        return fail(reason);
    }
    if (!options.statePath.empty()) {
        vboard::BoardState state;
        if (!vboard::loadState(options.statePath, state, error)) {
            return fail("fichier d'état " + options.statePath + " illisible : " + error);
        }
        // As simdac does: a link stays, the file it leads to is replaced.
        std::string target;
        if (!dacmodel::resolveStatePath(options.statePath, target, error)) {
            return fail("fichier d'état refusé : " + error);
        }
        options.statePath = target;
    }
    const std::string program = vboard::findProgram(options.program[0]);
    // Executable but not readable: nothing says it loads the emulation.
    if (!program.empty() && vboard::isUnreadable(program)) {
        return fail(options.program[0] + " : programme illisible, impossible de vérifier que la "
                    "bibliothèque d'émulation peut s'y charger ; le rendre lisible");
    }
    if (!program.empty() && vboard::isForeignElf(program)) {
        return fail(options.program[0] + " : programme pour une autre architecture que "
                    "x86_64, la bibliothèque d'émulation ne peut pas s'y charger");
    }
    if (!program.empty() && vboard::isStaticElf(program)) {
        return fail(options.program[0] + " : programme lié statiquement (sans interpréteur), "
                    "la bibliothèque d'émulation ne peut pas s'y charger");
    }
    const std::string library = vboard::emulationLibrary(error);
    if (library.empty()) {
        return fail(error);
    }
    vboard::VcdFile vcd;
    if (!options.vcdPath.empty() && !vboard::openVcd(options.vcdPath, vcd, error)) {
        return fail((vcd.damaged ? "fichier VCD " + options.vcdPath + " refusé : "
                                 : "impossible d'ouvrir le fichier VCD " + options.vcdPath + " : ")
                    + error);
    }
    // The second wall: PROGRAM's /dev has neither mem nor gpiomem. Root
    // never runs PROGRAM without it; for an ordinary user who cannot have
    // it, the kernel keeps /dev/mem to root and the emulation library
    // answers every open of /dev/gpiomem made through the C library.
    error.clear();
    if (!vboard::hideDevices(error) && geteuid() == 0) {
        return fail("impossible de cacher /dev/mem et /dev/gpiomem au programme (" + error
                    + ") : refusé en root");
    }
    vboard::RunFolder run;
    if (!run.create(error)) {
        return fail(error);
    }
    if (options.statePath.empty()) {
        options.statePath = run.statePath(); // one converter for the whole run
    }
    int status = vboard::runOnBoard(options, library, vcd, run);
    if (vcd.fd >= 0) {
        close(vcd.fd);
    }
    if (run.writeFailed() && status == 0) {
        status = vboard::kWriteFailedStatus;
    }
    return status;
}
