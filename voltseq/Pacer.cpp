// Deadlines and the wait for them.
#include "Pacer.h"

#include "StopSignals.h"

namespace voltseq {

namespace {

constexpr uint64_t kNsPerSecondTimesThousand = 1000000000000ULL; // 10^9 ns * 1000 mHz/Hz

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

void Pacer::start()
{
    if (!started_) {
        started_ = true;
        startNs_ = monotonicNowNs();
    }
}

void Pacer::addWait(uint64_t ns)
{
    start();
    if (paced_) {
        waitedNs_ += static_cast<int64_t>(ns);
    } else {
        if (!waitPending_) {
            anchorNs_ = monotonicNowNs();
        }
        anchorNs_ += static_cast<int64_t>(ns);
    }
    waitPending_ = true;
}

int64_t Pacer::waitTarget() const
{
    if (!paced_) {
        return anchorNs_;
    }
    Schedule next = schedule_;
    return startNs_ + next.next() + waitedNs_;
}

bool Pacer::finish()
{
    if (!waitPending_) {
        return true;
    }
    waitPending_ = false;
    return sleepUntil(waitTarget());
}

bool Pacer::beforeCommand(Wait& w)
{
    w = Wait{0, false};
    if (!paced_) {
        if (waitPending_) {
            waitPending_ = false;
            return sleepUntil(anchorNs_);
        }
        return true;
    }
    waitPending_ = false;
    const int64_t offset = schedule_.next();
    if (!started_) {
        start();
        return true;
    }
    const int64_t deadline = startNs_ + offset + waitedNs_;
    int64_t now = monotonicNowNs();
    w.behind = now > deadline;
    if (!w.behind) {
        if (!sleepUntil(deadline)) {
            return false;
        }
        now = monotonicNowNs();
    }
    w.latenessNs = now > deadline ? now - deadline : 0;
    return true;
}

} // namespace voltseq
