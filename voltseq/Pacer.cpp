// Deadlines and the wait for them.
#include "Pacer.h"

#include <cerrno>
#include <ctime>

namespace voltseq {

namespace {

constexpr uint64_t kNsPerSecondTimesThousand = 1000000000000ULL; // 10^9 ns * 1000 mHz/Hz

int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

Schedule::Schedule(uint64_t milliHz)
    : wholeNs_(kNsPerSecondTimesThousand / milliHz)
    , remainder_(kNsPerSecondTimesThousand % milliHz)
    , divisor_(milliHz)
{
}

int64_t Schedule::next()
{
    if (first_) {
        first_ = false;
        return 0;
    }
    offset_ += static_cast<int64_t>(wholeNs_);
    carried_ += remainder_;
    if (carried_ >= divisor_) {
        carried_ -= divisor_;
        offset_ += 1;
    }
    return offset_;
}

Pacer::Wait Pacer::wait()
{
    const int64_t offset = schedule_.next();
    if (!started_) {
        started_ = true;
        startNs_ = nowNs();
        return Wait{0, false};
    }
    const int64_t deadline = startNs_ + offset;
    int64_t now = nowNs();
    const bool behind = now > deadline;
    if (!behind) {
        timespec at{};
        at.tv_sec = static_cast<time_t>(deadline / 1000000000);
        at.tv_nsec = static_cast<long>(deadline % 1000000000);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        now = nowNs();
    }
    return Wait{now > deadline ? now - deadline : 0, behind};
}

} // namespace voltseq
