// The signals simdac listens to: SIGRTMIN carries frames, SIGINT and SIGTERM
// stop it. All three stay blocked and are taken synchronously, so frames are
// handled one at a time, in the order they were queued, and none is lost
// while the program prints.
#pragma once

#include <csignal>
#include <string>

namespace simdac {

class SignalSource {
public:
    /// Blocks the three signals for the whole process. SIGRTMIN is the value
    /// the C library reports now, the same the driver uses.
    bool block(std::string& error);

    int frameSignal() const { return frameSignal_; }

    /// Waits for the next signal; returns its number, or -1 on error.
    int wait(siginfo_t& info);
    /// Takes a pending signal without waiting; returns 0 when none is.
    int poll(siginfo_t& info);
    /// Same, for pending frames only.
    int pollFrame(siginfo_t& info);

private:
    int take(const sigset_t& set, siginfo_t& info);

    sigset_t all_{};
    sigset_t frames_{};
    int frameSignal_ = 0;
};

} // namespace simdac
