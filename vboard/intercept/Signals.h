// SPDX-License-Identifier: GPL-3.0-or-later
// SIGSEGV and SIGTRAP belong to the emulation once the peripheral block is
// mapped: the program's own handlers for them are kept aside and called
// for the program's real faults only, and no mask the program sets blocks
// them (the C library's ways to set handlers and masks are taken over), so
// that an access to the block is emulated whatever the program did to its
// signals.
#pragma once

#include <signal.h>

namespace vboard {

using FaultHandler = void (*)(int, siginfo_t*, void*);

/// Installs `onSegv` and `onTrap` (once), keeping the dispositions they
/// replace as the program's own. False when the kernel refused.
bool ownFaultSignals(FaultHandler onSegv, FaultHandler onTrap);

/// Hands a SIGSEGV or SIGTRAP that the emulation did not cause to what the
/// program set for it: its handler (under the mask it asked for), its
/// default action or nothing when ignored.
void chainToProgram(int sig, siginfo_t* info, void* context);

/// The kernel's sigprocmask, for the emulation's own masks.
int realSigmask(int how, const sigset_t* set, sigset_t* old);

} // namespace vboard
