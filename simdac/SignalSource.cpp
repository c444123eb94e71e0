// SPDX-License-Identifier: GPL-3.0-or-later
// The signals simdac takes, blocked and taken synchronously: see
// SignalSource.h.
#include "SignalSource.h"

#include <simlink/FrameSignal.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace simdac {

namespace {

// Keeps the signals simdac takes blocked and hands them over one at a time as return values.
// takenSignals alone builds the sets, so blockAtStart and block cover the same signals. block must
// come before wait, poll, pollFrame, isStop and name, which read the sets or the frame signal
// number it stores.
const struct {
    int sig;
    const char* name;
} kNamed[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"},
    {SIGXCPU, "SIGXCPU"}, {SIGPWR, "SIGPWR"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
    {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGIO, "SIGIO"},
};

// A signal added to either list needs an entry in kNamed too, or name() gives only its number.
const int kStops[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGPWR};
const int kRefused[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO};

// Never runs: the frame signal is always blocked and taken synchronously.
void frameSignalHandler(int) {}

// Every signal simdac takes: the frame signal, the stops, the refused ones.
void takenSignals(int frameSignal, sigset_t& all, sigset_t& frames, sigset_t& stops)
{
    // blockAtStart passes uninitialised sets, so they are emptied before anything is added.
    sigemptyset(&all);
    sigemptyset(&frames);
    sigemptyset(&stops);
    sigaddset(&frames, frameSignal);
    sigaddset(&all, frameSignal);
    for (int sig : kStops) {
        sigaddset(&stops, sig);
        sigaddset(&all, sig);
    }
    for (int sig : kRefused) {
        sigaddset(&all, sig);
    }
    // With a frame signal of 34 and a SIGRTMAX of 64, this adds 35 to 64.
    for (int sig = frameSignal + 1; sig <= SIGRTMAX; ++sig) {
        sigaddset(&all, sig);
    }
}

} // namespace

void SignalSource::blockAtStart(sigset_t& before)
{
    sigset_t all, frames, stops;
    takenSignals(simlink::frameSignal(), all, frames, stops);
    sigprocmask(SIG_BLOCK, &all, &before);
}

bool SignalSource::block(std::string& error)
{
    frameSignal_ = simlink::frameSignal();
    takenSignals(frameSignal_, all_, frames_, stops_);

    struct sigaction frame;
    std::memset(&frame, 0, sizeof frame);
    frame.sa_handler = frameSignalHandler;
    sigfillset(&frame.sa_mask);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    // Blocking comes first: a frame arriving between the two steps would otherwise run the empty
    // handler and be lost. The chain stops at the first failure, so errno belongs to that call.
    if (sigprocmask(SIG_BLOCK, &all_, nullptr) != 0 || sigaction(frameSignal_, &frame, nullptr) != 0
        || sigaction(SIGPIPE, &ignore, nullptr) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

int SignalSource::wait(siginfo_t& info)
{
    for (;;) {
        const int sig = sigwaitinfo(&all_, &info);
        if (sig > 0) {
            return sig;
        }
        // EINTR is no failure: a stop followed by SIGCONT, for instance, can interrupt the wait,
        // which then starts again.
        if (errno != EINTR) {
            return -1;
        }
    }
}

int SignalSource::take(const sigset_t& set, siginfo_t& info)
{
    // A zero timeout makes sigtimedwait return at once instead of sleeping.
    const timespec zero{0, 0};
    for (;;) {
        const int sig = sigtimedwait(&set, &info, &zero);
        if (sig > 0) {
            return sig;
        }
        if (errno != EINTR) {
            return 0; // EAGAIN: nothing pending
        }
    }
}

int SignalSource::poll(siginfo_t& info) { return take(all_, info); }

// Leaves stops and refused signals pending, so Simulator::finishQueued can drain the frames alone
// after a stop request.
int SignalSource::pollFrame(siginfo_t& info) { return take(frames_, info); }

std::string SignalSource::name(int sig) const
{
    for (const auto& n : kNamed) {
        if (n.sig == sig) {
            return n.name;
        }
    }
    // With frameSignal_ at 34, signal 37 gives "SIGRTMIN+3"; 34 itself falls through to "signal
    // 34".
    if (sig > frameSignal_ && sig <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(sig - frameSignal_);
    }
    return "signal " + std::to_string(sig);
}

} // namespace simdac
