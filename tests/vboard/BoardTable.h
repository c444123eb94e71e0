// SPDX-License-Identifier: GPL-3.0-or-later
// The shape the virtual board's tables of cases share: rows with a
// `name`, which is how a case prints in failures and in ctest's list, and
// a suite skipped as a whole, with the reason, where the board cannot run.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "VirtualBoard.h"

namespace vboardtest {

/// A table of cases on the virtual board.
template <typename Row>
class BoardTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { VBOARD_REQUIRE_SUPPORT(); }
};

/// Each row's name as its case's name, for INSTANTIATE_TEST_SUITE_P.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

} // namespace vboardtest

/// The table SUITE of ROWs, which print as their name.
#define VBOARD_TABLE(Suite, Row)                                                          \
    [[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Row& row)           \
    {                                                                                     \
        return os << row.name;                                                            \
    }                                                                                     \
    class Suite : public ::vboardtest::BoardTable<Row> {}
