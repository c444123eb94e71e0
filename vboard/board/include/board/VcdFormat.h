// SPDX-License-Identifier: GPL-3.0-or-later
// How a VCD file of the virtual board begins and ends, for the launcher,
// which checks the file given to --vcd, and for the board, which goes on
// from its last stamp.
#pragma once

#include <cstdint>

namespace vboard {

/// How a VCD file of the virtual board begins.
constexpr const char* kVcdHeaderStart = "$version vboard $end";

/// What a file given for the VCD holds.
enum class VcdState {
    Empty,    // nothing yet: the header comes with the first piece
    Intact,   // a VCD of the virtual board ending with a whole line
    Damaged,  // a VCD of the virtual board cut somewhere (a failed write)
    Foreign,  // anything else
};

/// Reads only the first line and the last bytes of the file open on `fd`
/// (without moving its offset); `endNs` gets the last stamp of an intact
/// file. A file that cannot be read counts as damaged.
VcdState vcdFileState(int fd, uint64_t& endNs);

} // namespace vboard
