// SPDX-License-Identifier: GPL-3.0-or-later
// The command headers voltsetd knows, as a tree of SCPI nodes with long
// and short forms, optional nodes and numeric suffixes, and the common
// (*) commands; and the resolution of a header against the current path
// of the line, as IEEE 488.2 and SCPI-99 describe it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Status.h"

namespace scpi {

enum class CommandId {
    // Common commands.
    Cls,
    Ese,
    Esr,
    Idn,
    Opc,
    Rst,
    Sre,
    Stb,
    Trg,
    Tst,
    Wai,
    // The SCPI tree.
    VoltImmediate, // SOURce<n>:VOLTage[:LEVel][:IMMediate][:AMPLitude]
    VoltTriggered, // SOURce<n>:VOLTage[:LEVel]:TRIGgered[:AMPLitude]
    CodeImmediate, // SOURce<n>:CODE[:IMMediate]
    CodeTriggered, // SOURce<n>:CODE:TRIGgered
    Output,        // OUTPut<n>[:STATe]
    Trigger,       // TRIGger[:IMMediate]
    ErrorNext,     // SYSTem:ERRor[:NEXT]
    ErrorCount,    // SYSTem:ERRor:COUNt
    Version,       // SYSTem:VERSion
    LockRequest,   // SYSTem:LOCK:REQuest
    LockRelease,   // SYSTem:LOCK:RELease
    LockOwner,     // SYSTem:LOCK:OWNer
};

/// A header that names a command.
struct Resolved {
    CommandId id = CommandId::Cls;
    bool query = false;
    unsigned channel = 0; // 0-7 from the SOURce or OUTPut suffix (1-8)
    bool common = false;  // a * command, which leaves the path alone
};

/// Resolves `header` (as written, without blanks) against `path`, the
/// nodes the previous unit of the line left (empty at the start of a line).
/// On success `path` becomes the nodes of this header but its last, unless
/// it is a common command. -101 for a character no header may hold, -102
/// for a malformed header, -113 for one that names no command (or a form,
/// query or not, that the command lacks), -114 for a numeric suffix other
/// than 1-8 on SOURce or OUTPut, or any suffix on another node.
Fault resolveHeader(std::string_view header, std::vector<std::string>& path, Resolved& out);

/// True when `word` is the short form (the upper-case letters) or the long
/// form of `name` ("MINimum"), in any case.
bool matchesMnemonic(std::string_view word, const char* name);

} // namespace scpi
