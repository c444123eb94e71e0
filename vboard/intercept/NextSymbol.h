// SPDX-License-Identifier: GPL-3.0-or-later
// The C library's own functions, past the ones the emulation takes over.
#pragma once

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vboard {

/// The next definition of `name` after the emulation library's.
template <typename Fn> Fn next(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/// Closes a descriptor of the board's own, not through the C library's
/// close, which the emulation takes over (and which spidev watches).
inline void closeOwn(int fd) { syscall(SYS_close, fd); }

} // namespace vboard
