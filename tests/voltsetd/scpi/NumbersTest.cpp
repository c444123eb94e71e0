// SPDX-License-Identifier: GPL-3.0-or-later
// Levels against every code: the exact decimal rounding on both sides of
// each half-code boundary, and the NR3 form of every code compared with
// the C library's printf("%+.8E").
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Numbers.h"
#include "Parameters.h"

namespace {

// The first `decimals` decimals of n / d, as "I.FFFF...", and whether
// they are exact.
std::string truncated(uint64_t n, uint64_t d, int decimals, bool& exact)
{
    std::string s = std::to_string(n / d) + ".";
    uint64_t r = n % d;
    for (int i = 0; i < decimals; ++i) {
        r *= 10;
        s += static_cast<char>('0' + r / d);
        r %= d;
    }
    exact = r == 0;
    return s;
}

// The same decimal, one unit of its last place up.
std::string plusLastPlace(std::string s)
{
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == '.') {
            continue;
        }
        if (s[i] != '9') {
            ++s[i];
            return s;
        }
        s[i] = '0';
    }
    return "1" + s;
}

uint16_t codeOf(const std::string& volts)
{
    uint16_t code = 0xDEAD;
    const scpi::Fault f = scpi::readVolts(volts, code);
    EXPECT_FALSE(f) << volts << ": " << f.code;
    return code;
}

TEST(Levels, EveryHalfCodeBoundaryRoundsUpExactly)
{
    // Code c starts at (c - 1/2) * 5 / 65535 = (2c - 1) / 26214 volts.
    unsigned exactBoundaries = 0;
    for (uint32_t c = 1; c <= 65535; ++c) {
        bool exact = false;
        const std::string below = truncated(2 * c - 1, 26214, 20, exact);
        if (exact) {
            ++exactBoundaries; // 0.5 V, 1.5 V ...: a half, up
            ASSERT_EQ(codeOf(below), c) << below;
            ASSERT_EQ(codeOf(truncated(2 * c - 1, 26214, 20, exact).substr(0, 3)), c);
            continue;
        }
        ASSERT_EQ(codeOf(below), c - 1) << below;
        ASSERT_EQ(codeOf(plusLastPlace(below)), c) << plusLastPlace(below);
    }
    EXPECT_EQ(exactBoundaries, 5u);
    EXPECT_EQ(codeOf("0.49999999999999999999999999"), 6553);
}

TEST(Levels, Nr3IsPrintfOfTheDoubleForEveryCode)
{
    char expected[32];
    for (uint32_t c = 0; c <= 65535; ++c) {
        std::snprintf(expected, sizeof expected, "%+.8E", c * 5.0 / 65535.0);
        ASSERT_EQ(scpi::formatVolts(static_cast<uint16_t>(c)), expected) << c;
    }
}

} // namespace
