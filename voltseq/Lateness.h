// SPDX-License-Identifier: GPL-3.0-or-later
// Lateness of paced commands: how many were behind schedule, the largest
// lateness, and its median and 99th percentile from a fixed histogram, so
// that memory stays the same however long the run.
#pragma once

#include <cstdint>
#include <vector>

namespace voltseq {

class LatenessStats {
public:
    LatenessStats();

    void add(int64_t latenessNs, bool behind);

    uint64_t count() const { return count_; }
    uint64_t behind() const { return behind_; }
    int64_t maxNs() const { return max_; }
    /// The smallest bin bound below which at least `percent` of the
    /// samples lie: exact to 1 µs up to 10 ms, to 1 ms up to 10 s; later
    /// ones are reported as the largest lateness. 0 without samples.
    int64_t percentileNs(unsigned percent) const;

private:
    std::vector<uint64_t> bins_; // 64-bit: a day at 1 MHz overflows 32 bits
    uint64_t count_ = 0;
    uint64_t behind_ = 0;
    int64_t max_ = 0;
};

} // namespace voltseq
