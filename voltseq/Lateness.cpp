// SPDX-License-Identifier: GPL-3.0-or-later
// Lateness statistics over a log-linear histogram.
#include "Lateness.h"

#include <algorithm>

namespace voltseq {

namespace {

constexpr int64_t kFineNs = 1000;       // 1 µs bins ...
constexpr int64_t kFineEnd = 10000000;  // ... up to 10 ms
constexpr int64_t kCoarseNs = 1000000;  // then 1 ms bins ...
constexpr int64_t kCoarseEnd = 10000000000LL; // ... up to 10 s
constexpr size_t kFineBins = kFineEnd / kFineNs;
constexpr size_t kCoarseBins = (kCoarseEnd - kFineEnd) / kCoarseNs;

size_t binOf(int64_t ns)
{
    if (ns < kFineEnd) {
        return static_cast<size_t>(ns / kFineNs);
    }
    if (ns < kCoarseEnd) {
        return kFineBins + static_cast<size_t>((ns - kFineEnd) / kCoarseNs);
    }
    return kFineBins + kCoarseBins; // beyond: the overflow bin
}

// Upper bound of a bin.
int64_t boundOf(size_t bin)
{
    if (bin < kFineBins) {
        return static_cast<int64_t>(bin + 1) * kFineNs;
    }
    return kFineEnd + static_cast<int64_t>(bin - kFineBins + 1) * kCoarseNs;
}

} // namespace

LatenessStats::LatenessStats() : bins_(kFineBins + kCoarseBins + 1, 0) {}

void LatenessStats::add(int64_t latenessNs, bool behind)
{
    latenessNs = std::max<int64_t>(latenessNs, 0);
    ++bins_[binOf(latenessNs)];
    ++count_;
    if (behind) {
        ++behind_;
    }
    max_ = std::max(max_, latenessNs);
}

int64_t LatenessStats::percentileNs(unsigned percent) const
{
    if (count_ == 0) {
        return 0;
    }
    // Rank of the sample, from 1: ceil(count * percent / 100).
    const uint64_t rank = std::max<uint64_t>(1, (count_ * percent + 99) / 100);
    uint64_t seen = 0;
    for (size_t b = 0; b + 1 < bins_.size(); ++b) {
        seen += bins_[b];
        if (seen >= rank) {
            return std::min(boundOf(b), max_);
        }
    }
    return max_;
}

} // namespace voltseq
