// SPDX-License-Identifier: GPL-3.0-or-later
// What simdac prints on standard output unless --quiet: one line per
// accepted frame, then the table of the eight channels with a bar per
// channel proportional to its output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <dacmodel/DacModel.h>

namespace simdac {

/// "#<seq> 0x<word> <command> <channel> valeur <v> (0x<v>)" plus remarks
/// for ignored values and frames without effect. No newline.
std::string frameLine(uint64_t seq, uint32_t word, const dacmodel::ApplyResult& result);

/// Header and eight rows; rows of channels in `marked` start with '>'.
std::string channelTable(const dacmodel::DacModel& model, uint8_t marked);

/// Bar of `cells` characters for a code: full and partial blocks, blanks after.
std::string outputBar(uint16_t code, unsigned cells);

} // namespace simdac
