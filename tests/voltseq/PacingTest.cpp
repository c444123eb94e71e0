// SPDX-License-Identifier: GPL-3.0-or-later
// The arithmetic of --rate: reading the frequency, the deadlines (exact,
// no drift), and the lateness statistics. No clock is involved.
#include <Lateness.h>
#include <Numbers.h>
#include <Pacer.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using voltseq::NumberStatus;

struct RateRow {
    std::string text;
    NumberStatus status;
    uint64_t milliHz;
};

// Shown as its text, so that the test's name stays the same from build to build.
void PrintTo(const RateRow& row, std::ostream* os) { *os << '"' << row.text << '"'; }

class ReadRate : public ::testing::TestWithParam<RateRow> {};

TEST_P(ReadRate, ReadsHertzStrictly)
{
    uint64_t v = 12345;
    EXPECT_EQ(voltseq::readRate(GetParam().text, v), GetParam().status) << GetParam().text;
    EXPECT_EQ(v, GetParam().status == NumberStatus::Ok ? GetParam().milliHz : 12345u);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ReadRate, ::testing::Values(
    RateRow{"1000", NumberStatus::Ok, 1000000},
    RateRow{"1", NumberStatus::Ok, 1000},
    RateRow{"0.5", NumberStatus::Ok, 500},
    RateRow{"0.001", NumberStatus::Ok, 1},
    RateRow{"2.25", NumberStatus::Ok, 2250},
    RateRow{"1000000", NumberStatus::Ok, 1000000000},
    RateRow{"0", NumberStatus::OutOfRange, 0},
    RateRow{"0.000", NumberStatus::OutOfRange, 0},
    RateRow{"1000000.001", NumberStatus::OutOfRange, 0},
    RateRow{"99999999999999999999", NumberStatus::OutOfRange, 0},
    RateRow{"0.0001", NumberStatus::Malformed, 0},
    RateRow{"", NumberStatus::Malformed, 0},
    RateRow{"+5", NumberStatus::Malformed, 0},
    RateRow{"-5", NumberStatus::Malformed, 0},
    RateRow{" 5", NumberStatus::Malformed, 0},
    RateRow{"5 ", NumberStatus::Malformed, 0},
    RateRow{".5", NumberStatus::Malformed, 0},
    RateRow{"5.", NumberStatus::Malformed, 0},
    RateRow{"1e3", NumberStatus::Malformed, 0},
    RateRow{"0x10", NumberStatus::Malformed, 0},
    RateRow{"10Hz", NumberStatus::Malformed, 0}));
// clang-format on

std::vector<int64_t> deadlines(uint64_t milliHz, size_t n)
{
    voltseq::Schedule s(milliHz);
    std::vector<int64_t> out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(s.next());
    }
    return out;
}

TEST(Schedule, DeadlinesAreExactMultiplesOfThePeriod)
{
    EXPECT_EQ(deadlines(1000000, 3), (std::vector<int64_t>{0, 1000000, 2000000}));
    // 3 Hz: 1/3 s rounded down, the remainder carried: whole seconds exact.
    EXPECT_EQ(deadlines(3000, 7), (std::vector<int64_t>{0, 333333333, 666666666, 1000000000,
                                                        1333333333, 1666666666, 2000000000}));
    EXPECT_EQ(deadlines(1, 2), (std::vector<int64_t>{0, 1000000000000LL}));
}

TEST(Schedule, NoDriftOverALongRun)
{
    // 7 Hz for a day: the n-th deadline is floor(n * 10^9 / 7) ns.
    voltseq::Schedule s(7000);
    const uint64_t n = 7ULL * 86400;
    int64_t last = 0;
    for (uint64_t i = 0; i <= n; ++i) {
        last = s.next();
    }
    EXPECT_EQ(last, 86400LL * 1000000000);
}

TEST(LatenessStats, CountsAndPercentiles)
{
    voltseq::LatenessStats empty;
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.percentileNs(50), 0);
    EXPECT_EQ(empty.maxNs(), 0);

    voltseq::LatenessStats s;
    // 100 samples of 1..100 µs (minus 1 ns: inside each 1 µs bin), two behind.
    for (int i = 1; i <= 100; ++i) {
        s.add(i * 1000 - 1, i > 98);
    }
    s.add(-5, false); // a clock read before its deadline counts as 0
    EXPECT_EQ(s.count(), 101u);
    EXPECT_EQ(s.behind(), 2u);
    EXPECT_EQ(s.maxNs(), 99999);
    EXPECT_EQ(s.percentileNs(50), 50000);
    EXPECT_EQ(s.percentileNs(99), 99000);
    EXPECT_EQ(s.percentileNs(100), 99999); // never above the largest

    // Coarse bins past 10 ms, and beyond the histogram.
    voltseq::LatenessStats c;
    c.add(12345678, true);
    EXPECT_EQ(c.percentileNs(50), 12345678); // bound 13 ms, capped by the max
    c.add(20000000000LL, true);
    EXPECT_EQ(c.percentileNs(99), 20000000000LL);
    EXPECT_EQ(c.percentileNs(50), 13000000);
}

} // namespace
