// SPDX-License-Identifier: GPL-3.0-or-later
// The shape of the vboard tests' tables of cases: rows with a `name`,
// which is how a case prints in failures and in ctest's list. The board's
// unit tests use it as it is; the tests on the virtual board through
// BoardTable.h, which adds the skip where the board cannot run.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vboardtest {

/// Each row's name as its case's name, for INSTANTIATE_TEST_SUITE_P.
struct RowName {
    template <typename Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return info.param.name;
    }
};

} // namespace vboardtest

/// ROWs print as their name.
#define VBOARD_ROW_PRINTS_NAME(Row)                                             \
    [[maybe_unused]] std::ostream& operator<<(std::ostream& os, const Row& row) \
    {                                                                           \
        return os << row.name;                                                  \
    }

/// The table SUITE of ROWs, which print as their name.
#define NAMED_TABLE(Suite, Row) \
    VBOARD_ROW_PRINTS_NAME(Row) \
    class Suite : public ::testing::TestWithParam<Row> {}
