// SPDX-License-Identifier: GPL-3.0-or-later
// What both tests of the voltseq program start from: the expected texts of
// voltset and voltseq under short names, the argument lists, and the
// program under test.
#pragma once

#include "SequenceExpected.h"

#include <string>
#include <vector>

namespace voltseq_test {

namespace ex = voltset_expected;
namespace sq = voltseq_expected;
using Args = std::vector<std::string>;
using sq::Cmd;

const std::string kVoltseq = VOLTSEQ_BIN;

} // namespace voltseq_test
