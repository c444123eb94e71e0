// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's loop: each signal checked, each accepted frame applied,
// printed and kept in the state file.
#include "Simulator.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/resource.h>

#include <common/Escape.h>
#include <dacmodel/StateFile.h>
#include <simlink/FrameSignal.h>

#include "Display.h"

namespace simdac {

// The converter model's names, used throughout.
using namespace dacmodel;


namespace {

int64_t nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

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
        // Everything already queued forms one batch, up to a stop request.
        // The state file is written once the queue is empty, and at a
        // bounded interval during a batch that never ends.
        for (int next; !stopping && (next = signals_.poll(info)) > 0;) {
            stopping = handle(next, info);
            if (!stopping && stateDue()) {
                writeState();
            }
        }
        if (!stopping) {
            writeState();
        }
    }
    finishQueued();

    std::printf("simdac arrêté : acceptées %" PRIu64 ", refusées %" PRIu64 ", sans effet %" PRIu64 "\n",
        tally_.accepted, tally_.rejected, tally_.noop);
    std::fflush(stdout);
    return writeState() ? 0 : 1;
}

void Simulator::finishQueued()
{
    // A stop request overtakes the frames queued before it (it has a lower
    // signal number). Those are handled, the ones that keep coming are not:
    // a marker queued to ourselves now lands behind the first and ahead of
    // the others, since one signal's queue keeps its order. Its word has
    // high bits set, so that no frame can be it.
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int marker = static_cast<int>(0xFF000000u | ((static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(self_)) & 0xFFFFFFu));
    const sigval value = simlink::frameValue(static_cast<uint32_t>(marker));
    // Without room for the marker, the queue holds at most the limit of
    // pending signals: handle that many at most.
    uint64_t bound = UINT64_MAX;
    if (sigqueue(self_, signals_.frameSignal(), value) != 0) {
        rlimit limit;
        bound = getrlimit(RLIMIT_SIGPENDING, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
            ? static_cast<uint64_t>(limit.rlim_cur)
            : 1u << 20;
    }
    siginfo_t info;
    for (uint64_t n = 0; n < bound && signals_.pollFrame(info) > 0; ++n) {
        if (info.si_code == SI_QUEUE && info.si_pid == self_ && info.si_value.sival_int == marker) {
            break;
        }
        handleFrame(info);
    }
}

bool Simulator::handle(int sig, const siginfo_t& info)
{
    if (sig == signals_.frameSignal()) {
        handleFrame(info);
        return false;
    }
    if (signals_.isStop(sig)) {
        return true;
    }
    // Any other signal we take is refused, like a frame without a word.
    tally_.record(Outcome::Rejected);
    std::fprintf(stderr, "simdac : signal refusé : %s (pid émetteur : %jd)\n", signals_.name(sig).c_str(),
        static_cast<intmax_t>(info.si_pid));
    return false;
}

bool Simulator::stateDue() const
{
    return !options_.statePath.empty() && nowMs() - lastStateWrite_ >= kStateIntervalMs;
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

    const uint32_t word = simlink::frameWord(info);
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
    lastStateWrite_ = nowMs();
    std::string error;
    if (!replaceFile(options_.statePath, formatState(self_, tally_, model_), error)) {
        // Reported once per distinct failure, not once per batch.
        if (error != lastStateError_) {
            std::fprintf(stderr, "simdac : fichier d'état non écrit : %s\n", dacdrive_common::escapeControls(error).c_str());
            lastStateError_ = error;
        }
        return false;
    }
    if (!lastStateError_.empty()) {
        std::fprintf(stderr, "simdac : fichier d'état de nouveau à jour : %s\n",
                dacdrive_common::escapeControls(options_.statePath).c_str());
        lastStateError_.clear();
    }
    return true;
}

} // namespace simdac
