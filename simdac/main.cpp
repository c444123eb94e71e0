// SPDX-License-Identifier: GPL-3.0-or-later
// simdac: simulator of the eight-channel 16-bit converter, driven by the
// frames the driver library queues to it as real-time signals.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include <common/Escape.h>
#include <frontend/OptionError.h>
#include <simlink/FrameSignal.h>
#include <voltset/Version.h>

#include "Background.h"
#include "Instances.h"
#include "Options.h"
#include "SignalSource.h"
#include "Simulator.h"
#include <dacmodel/StateFile.h>

namespace {

int alreadyRunning(pid_t other)
{
    std::fprintf(stderr, "simdac : un autre simdac tourne déjà pour cet utilisateur (pid : %jd)\n",
        static_cast<intmax_t>(other));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // First: from here to the simulator's start no signal it takes can
    // kill it. A frame or stop request queued meanwhile stays pending; the
    // winner of the lock takes it like any other, a simdac that lost
    // ends without it.
    sigset_t callerMask;
    simdac::SignalSource::blockAtStart(callerMask);

    std::string error;
    simdac::Options options;
    switch (simdac::parseOptions(argc, argv, options, error)) {
    case simdac::ParseStatus::Run:
        break;
    case simdac::ParseStatus::Error:
        return frontend::optionError(simdac::kOptionErrors, error);
    case simdac::ParseStatus::Help:
        simdac::printUsage(stdout);
        return 0;
    case simdac::ParseStatus::Version:
        std::printf("simdac %s\n", VOLTSET_VERSION);
        return 0;
    }

    // From here on, with --background, this is the detached simulator and
    // the caller waits for its readiness.
    simdac::Background background;
    if (options.background) {
        const int status = background.detach(callerMask);
        if (status >= 0) {
            return status;
        }
    }

    // A device or any other non-regular file is never replaced.
    if (!options.statePath.empty()) {
        std::string target;
        if (!dacmodel::resolveStatePath(options.statePath, target, error)) {
            std::fprintf(stderr, "simdac : fichier d'état refusé : %s\n", dacdrive_common::escapeControls(error).c_str());
            return 1;
        }
        options.statePath = target;
    }

    // The lock decides between simdacs; then no other simulator the driver
    // could pick may run. Only then does this one install its handler for
    // the frame signal: it never shows it caught before it has won.
    const pid_t self = getpid();
    const uid_t uid = getuid();
    simdac::InstanceLock lock;
    pid_t holder = 0;
    switch (lock.take(uid, holder, error)) {
    case simdac::InstanceLock::Result::Taken:
        break;
    case simdac::InstanceLock::Result::Held:
        return alreadyRunning(holder);
    case simdac::InstanceLock::Result::Failed:
        std::fprintf(stderr, "simdac : %s\n", dacdrive_common::escapeControls(error).c_str());
        return 1;
    }
    if (const pid_t other = simdac::findOtherSimulator(uid, self, simlink::frameSignal(), lock)) {
        return alreadyRunning(other);
    }

    // Blocked since the start, and before the readiness line: no frame
    // queued can kill us or be lost, every signal is taken later by
    // sigwaitinfo.
    simdac::SignalSource signals;
    if (!signals.block(error)) {
        std::fprintf(stderr, "simdac : blocage des signaux impossible : %s\n", error.c_str());
        return 1;
    }

    simdac::Simulator simulator(options, signals, self);
    if (!simulator.start()) {
        return 1;
    }
    background.ready(options.quiet);
    return simulator.run();
}
