#include "Simulator.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Display.h"
#include "StateFile.h"

namespace simdac {

Simulator::Simulator(const Options& options, SignalSource& signals, pid_t self)
    : options_(options)
    , signals_(signals)
    , self_(self)
{
}

bool Simulator::start()
{
    if (!writeState()) {
        return false;
    }
    // The readiness line: tests and scripts wait for it.
    std::printf("simdac prêt (pid : %jd)\n", static_cast<intmax_t>(self_));
    if (!options_.quiet) {
        std::fputs(channelTable(model_, 0).c_str(), stdout);
    }
    std::fflush(stdout);
    return true;
}

int Simulator::run()
{
    bool stopping = false;
    siginfo_t info;
    while (!stopping) {
        const int sig = signals_.wait(info);
        if (sig < 0) {
            std::fprintf(stderr, "simdac : attente des signaux impossible : %s\n", std::strerror(errno));
            return 1;
        }
        stopping = handle(sig, info);
        // Everything already queued forms one batch; the state file is
        // written once the queue is empty.
        for (int next; (next = signals_.poll(info)) > 0;) {
            stopping = handle(next, info) || stopping;
        }
        if (!stopping) {
            writeState();
        }
    }
    // A stop request overtakes the frames queued before it; handle them too.
    while (signals_.pollFrame(info) > 0) {
        handleFrame(info);
    }

    std::printf("simdac arrêté : acceptées %" PRIu64 ", refusées %" PRIu64 ", sans effet %" PRIu64 "\n",
        tally_.accepted, tally_.rejected, tally_.noop);
    std::fflush(stdout);
    return writeState() ? 0 : 1;
}

bool Simulator::handle(int sig, const siginfo_t& info)
{
    if (sig == signals_.frameSignal()) {
        handleFrame(info);
        return false;
    }
    return sig == SIGINT || sig == SIGTERM;
}

void Simulator::handleFrame(const siginfo_t& info)
{
    const intmax_t sender = info.si_pid;
    if (options_.local && info.si_code == SI_QUEUE && sender == 0) {
        // The kernel sets the pid of a queued signal's sender to 0 when the
        // receiver's PID namespace cannot see it: a sender outside it, e.g.
        // a `voltset -s` of the host whose `pidof simdac` found this
        // simulator through the host's /proc. (A kill() whose information
        // was lost to a full queue also comes with pid 0, but not as
        // SI_QUEUE: it is refused below as before.)
        ++tally_.outside;
        return;
    }
    if (info.si_code != SI_QUEUE) {
        // kill, tgkill and the like carry no frame word.
        tally_.record(Outcome::Rejected);
        std::fprintf(stderr, "simdac : signal refusé, non envoyé par sigqueue (si_code %d, pid émetteur : %jd)\n",
            info.si_code, sender);
        return;
    }

    const uint32_t word = static_cast<uint32_t>(info.si_value.sival_int);
    const ApplyResult r = model_.apply(word);
    tally_.record(r.outcome);
    if (r.outcome == Outcome::Rejected) {
        std::fprintf(stderr, "simdac : trame refusée 0x%08" PRIX32 " : bits 31 à 24 non nuls (pid émetteur : %jd)\n",
            word, sender);
        return;
    }
    if (!options_.quiet) {
        std::string text = frameLine(tally_.accepted, word, r);
        text += '\n';
        text += channelTable(model_, r.changed);
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

bool Simulator::writeState()
{
    if (options_.statePath.empty()) {
        return true;
    }
    std::string error;
    if (!replaceFile(options_.statePath, formatState(self_, tally_, model_), error)) {
        // Reported once per distinct failure, not once per batch.
        if (error != lastStateError_) {
            std::fprintf(stderr, "simdac : fichier d'état non écrit : %s\n", error.c_str());
            lastStateError_ = error;
        }
        return false;
    }
    if (!lastStateError_.empty()) {
        std::fprintf(stderr, "simdac : fichier d'état de nouveau à jour : %s\n", options_.statePath.c_str());
        lastStateError_.clear();
    }
    return true;
}

} // namespace simdac
