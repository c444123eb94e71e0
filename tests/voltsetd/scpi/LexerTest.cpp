// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting a line into units and a unit into header and parameters: quoted
// strings keep their ';' and ',', blanks around parameters go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lexer.h"

namespace {

std::vector<std::string> strings(const std::vector<std::string_view>& views)
{
    return std::vector<std::string>(views.begin(), views.end());
}

TEST(Lexer, UnitsEndAtSemicolonsOutsideQuotes)
{
    EXPECT_EQ(strings(scpi::splitUnits("A 'x;y';B \"p;\"\"q\";C;")),
              (std::vector<std::string>{"A 'x;y'", "B \"p;\"\"q\"", "C", ""}));
    EXPECT_EQ(strings(scpi::splitUnits("")), std::vector<std::string>{""});
    EXPECT_EQ(strings(scpi::splitUnits("A \"open;B")), std::vector<std::string>{"A \"open;B"});
}

TEST(Lexer, ParametersEndAtCommasOutsideQuotes)
{
    scpi::UnitText t;
    ASSERT_FALSE(scpi::splitUnit("\t SOUR1:VOLT  1 V ,'a,b',\"c\"\t", t));
    EXPECT_EQ(t.header, "SOUR1:VOLT");
    EXPECT_EQ(strings(t.params), (std::vector<std::string>{"1 V", "'a,b'", "\"c\""}));
    ASSERT_FALSE(scpi::splitUnit("*IDN?  ", t));
    EXPECT_EQ(t.header, "*IDN?");
    EXPECT_TRUE(t.params.empty());
    EXPECT_EQ(scpi::splitUnit("X 1, ,2", t).code, scpi::kSyntaxError);
    EXPECT_EQ(scpi::splitUnit("X 'a\x7F'", t).code, scpi::kInvalidCharacter);
}

} // namespace
