// SPDX-License-Identifier: GPL-3.0-or-later
// Pacing for --rate and the waits of a sequence: one command every 1/HZ
// seconds on absolute deadlines counted from the start of the run, moved
// by the waits, so that neither sleeps nor waits add up to a drift.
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

/// The time line of a run on CLOCK_MONOTONIC: the deadlines of a Schedule
/// when there is a rate, moved later by the waits of the sequence. Without
/// a rate, commands go as soon as they can, and a wait makes the next one
/// go that long after the start of the command before it, or after the end
/// of the wait before when that is later (consecutive waits add up on the
/// same line). Sums of waits are held below overflow. Every sleep ends
/// early on a stop signal.
class Pacer {
public:
    /// `milliHz` 0: no rate.
    explicit Pacer(uint64_t milliHz) : schedule_(milliHz == 0 ? 1 : milliHz), paced_(milliHz != 0) {}

    struct Wait {
        int64_t latenessNs; // how long after its deadline the command starts (>= 0)
        bool behind;        // the deadline had passed before any wait
    };
    /// Before each command: waits for its deadline (with a rate, the first
    /// is when the run started) and says how late. False when stopped.
    bool beforeCommand(Wait& w);
    /// A wait of the sequence: moves the next deadline `ns` later.
    void addWait(uint64_t ns);
    /// At the end of the run: when the last step was a wait, sleeps until
    /// the deadline it set. False when stopped.
    bool finish();

private:
    void start();
    int64_t waitTarget() const;

    Schedule schedule_;
    bool paced_;
    int64_t startNs_ = 0;
    bool started_ = false;
    int64_t waitedNs_ = 0;  // with a rate: the waits so far
    int64_t anchorNs_ = 0;  // without: where the last wait ends
    int64_t commandStartNs_ = 0; // without: when the last command started
    bool waitPending_ = false;
};

} // namespace voltseq
