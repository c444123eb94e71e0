#include "SignalSource.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace simdac {

bool SignalSource::block(std::string& error)
{
    frameSignal_ = SIGRTMIN;
    sigemptyset(&all_);
    sigaddset(&all_, frameSignal_);
    sigaddset(&all_, SIGINT);
    sigaddset(&all_, SIGTERM);
    sigemptyset(&frames_);
    sigaddset(&frames_, frameSignal_);
    if (sigprocmask(SIG_BLOCK, &all_, nullptr) != 0) {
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
        if (errno != EINTR) {
            return -1;
        }
    }
}

int SignalSource::take(const sigset_t& set, siginfo_t& info)
{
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

int SignalSource::pollFrame(siginfo_t& info) { return take(frames_, info); }

} // namespace simdac
