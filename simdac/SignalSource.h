// SPDX-License-Identifier: GPL-3.0-or-later
// The signals simdac takes. SIGRTMIN carries frames. SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGXCPU and SIGPWR stop it cleanly. SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGIO and the other real-time signals are
// refused and counted. All of them stay blocked and are taken synchronously, so
// frames are handled one at a time, in the order they were queued, and
// none is lost while the program prints. SIGPIPE and SIGXFSZ are ignored:
// the failed write reports what they would. Job control (SIGTSTP, SIGTTIN,
// SIGTTOU, SIGCONT) keeps its usual meaning.
#pragma once

#include <csignal>
#include <string>

namespace simdac {

class SignalSource {
public:
    /// Blocks, from the very start of the program, every signal that
    /// SignalSource takes (frames, stops, refused ones) without installing
    /// anything: one queued while simdac contests its lock stays pending,
    /// and is taken once the simulator runs, or dropped with the process
    /// when it lost. `before` gets the mask as it was.
    static void blockAtStart(sigset_t& before);

    /// Installs the dispositions and blocks the signals for the whole
    /// process. SIGRTMIN is the value the C library reports now, the same
    /// the driver uses; it also gets a handler (never run, the signal being
    /// blocked and taken by sigwaitinfo) so that /proc shows it caught even
    /// while simdac waits, and the driver can tell a simulator by it.
    bool block(std::string& error);

    int frameSignal() const { return frameSignal_; }
    /// One of the signals that stop simdac cleanly.
    bool isStop(int sig) const { return sigismember(&stops_, sig) == 1; }

    /// Waits for the next signal; returns its number, or -1 on error.
    int wait(siginfo_t& info);
    /// Takes a pending signal without waiting; returns 0 when none is.
    int poll(siginfo_t& info);
    /// Same, for pending frames only.
    int pollFrame(siginfo_t& info);

    /// "SIGUSR1", "SIGRTMIN+3", ...: the name a refusal message gives.
    std::string name(int sig) const;

private:
    int take(const sigset_t& set, siginfo_t& info);

    sigset_t all_{};
    sigset_t frames_{};
    sigset_t stops_{};
    int frameSignal_ = 0;
};

} // namespace simdac
