// SPDX-License-Identifier: GPL-3.0-or-later
// The shape the virtual board's tables of cases share: rows with a
// `name`, which is how a case prints in failures and in ctest's list
// (board/NamedRows.h), and a suite skipped as a whole, with the reason,
// where the board cannot run.
#pragma once

#include <gtest/gtest.h>

#include "VirtualBoard.h"
#include "board/NamedRows.h"

namespace vboardtest {

/// A table of cases on the virtual board.
template <typename Row>
class BoardTable : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { VBOARD_REQUIRE_SUPPORT(); }
};

} // namespace vboardtest

/// The table SUITE of ROWs, which print as their name.
#define VBOARD_TABLE(Suite, Row) \
    VBOARD_ROW_PRINTS_NAME(Row)  \
    class Suite : public ::vboardtest::BoardTable<Row> {}
