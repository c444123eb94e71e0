// Pacing for --rate: one command every 1/HZ seconds on absolute deadlines
// counted from the first command, so that waits never add up to a drift.
#pragma once

#include <cstdint>

namespace voltseq {

/// The deadlines of a rate, as offsets in nanoseconds from the first: the
/// n-th is n * 10^12 / milliHz rounded down, computed without overflow by
/// carrying the remainder.
class Schedule {
public:
    explicit Schedule(uint64_t milliHz);
    /// The next deadline's offset: 0 first, then one period later each call.
    int64_t next();

private:
    uint64_t wholeNs_;   // 10^12 / milliHz
    uint64_t remainder_; // 10^12 % milliHz
    uint64_t divisor_;   // milliHz
    uint64_t carried_ = 0;
    int64_t offset_ = 0;
    bool first_ = true;
};

/// Waits on CLOCK_MONOTONIC for the deadlines of a Schedule.
class Pacer {
public:
    explicit Pacer(uint64_t milliHz) : schedule_(milliHz) {}

    struct Wait {
        int64_t latenessNs; // how long after its deadline the command starts (>= 0)
        bool behind;        // the deadline had passed before any wait
    };
    /// Waits for the next deadline (the first is now) and says how late.
    Wait wait();

private:
    Schedule schedule_;
    int64_t startNs_ = 0;
    bool started_ = false;
};

} // namespace voltseq
