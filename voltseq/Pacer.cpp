// SPDX-License-Identifier: GPL-3.0-or-later
// Deadlines and the wait for them.
#include "Pacer.h"

#include "StopSignals.h"

namespace voltseq {

namespace {

constexpr uint64_t kNsPerSecondTimesThousand = 1000000000000ULL; // 10^9 ns * 1000 mHz/Hz

// Where the sums of waits stop growing: about 146 years, far beyond any
// run, and low enough that a deadline made of the start, the schedule's
// offset and the waits cannot overflow.
constexpr int64_t kFarNs = INT64_MAX / 2;

// `base` + `ns`, held at kFarNs.
int64_t addCapped(int64_t base, uint64_t ns)
{
    if (base >= kFarNs || ns >= static_cast<uint64_t>(kFarNs - base)) {
        return kFarNs;
    }
    return base + static_cast<int64_t>(ns);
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

void Pacer::start()
{
    if (!started_) {
        started_ = true;
        startNs_ = monotonicNowNs();
        commandStartNs_ = startNs_;
        anchorNs_ = startNs_;
    }
}

void Pacer::addWait(uint64_t ns)
{
    start();
    if (paced_) {
        waitedNs_ = addCapped(waitedNs_, ns);
    } else {
        // From the start of the command before, or from where the wait
        // before ends when that is later: the commands' own time does not
        // add to the waits.
        anchorNs_ = addCapped(commandStartNs_ > anchorNs_ ? commandStartNs_ : anchorNs_, ns);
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
        start();
        if (waitPending_) {
            waitPending_ = false;
            if (!sleepUntil(anchorNs_)) {
                return false;
            }
        }
        commandStartNs_ = monotonicNowNs();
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
