// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's state between runs of the virtual board: simdac's state
// file (its format: dacmodel/StateFile.h, and simdac(1), STATE FILE) with
// one more field, "shift_register", the content of the converter's 32-bit shift
// register, so that SDO carries on where the last run left it. simdac's
// own files are read too (the register is then 0).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <dacmodel/DacModel.h>

namespace vboard {

struct BoardState {
    dacmodel::DacModel model;
    dacmodel::Tally tally;
    uint32_t shiftRegister = 0;
};

/// The largest state file read: a few hundred bytes make one; anything
/// this large is refused before it is read.
constexpr size_t kMaxStateFileBytes = 64 * 1024;

/// The largest count read back: a signed 64-bit number, as the state
/// file's readers hold it, with room for every frame a run could add.
constexpr uint64_t kMaxStateCount = INT64_MAX;

/// Reads `path` into `state`. A missing file is a freshly powered
/// converter (true, state untouched). False with `error` set when the file
/// cannot be read or is not a state file.
bool loadState(const std::string& path, BoardState& state, std::string& error);

/// Parses the text of a state file.
bool parseState(const std::string& text, BoardState& state, std::string& error);

/// The state file's text; `pid` is the process that drove the converter.
std::string formatState(pid_t pid, const BoardState& state);

} // namespace vboard
