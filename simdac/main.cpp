// simdac: simulator of the eight-channel 16-bit converter, driven by the
// frames the driver library queues to it as real-time signals.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "Instances.h"
#include "Options.h"
#include "SignalSource.h"
#include "Simulator.h"

int main(int argc, char** argv)
{
    // Blocked first, so that no frame queued from now on can kill us or be
    // lost: every signal is taken later by sigwaitinfo.
    simdac::SignalSource signals;
    std::string error;
    if (!signals.block(error)) {
        std::fprintf(stderr, "simdac : blocage des signaux impossible : %s\n", error.c_str());
        return 1;
    }
    // A reader that goes away must not stop the simulator.
    std::signal(SIGPIPE, SIG_IGN);

    simdac::Options options;
    switch (simdac::parseOptions(argc, argv, options, error)) {
    case simdac::ParseStatus::Run:
        break;
    case simdac::ParseStatus::Error:
        std::fprintf(stderr, "simdac : %s\n", error.c_str());
        simdac::printUsage(stdout);
        return 1;
    case simdac::ParseStatus::Help:
        simdac::printUsage(stdout);
        return 1;
    }

    const pid_t self = getpid();
    if (const pid_t other = simdac::findOtherInstance("simdac", getuid(), self)) {
        std::fprintf(stderr, "simdac : un autre simdac tourne déjà pour cet utilisateur (pid : %jd)\n",
            static_cast<intmax_t>(other));
        return 1;
    }

    simdac::Simulator simulator(options, signals, self);
    if (!simulator.start()) {
        return 1;
    }
    return simulator.run();
}
