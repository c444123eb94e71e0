// SPDX-License-Identifier: GPL-3.0-or-later
// The two devices through which a program reaches the peripherals,
// /dev/mem and /dev/gpiomem: whether a by-name open leads to one of them,
// under whatever name (a relative path, "..", a symbolic link even to
// nowhere, a descriptor of /dev, another node of the memory device), and
// the stand-in descriptor the board hands out instead. The real devices
// are never opened.
#pragma once

#include <string>

namespace vboard {

enum class Peripheral { None, Mem, GpioMem };

/// `path`, relative to `dirfd` (or AT_FDCWD), as an absolute name with
/// every link resolved, even one that leads nowhere; "" when its folder
/// does not exist.
std::string resolvedName(int dirfd, const char* path);

/// What `path`, relative to `dirfd` (or AT_FDCWD), opens.
Peripheral peripheralNamed(int dirfd, const char* path);

/// A stand-in descriptor for `which`, close-on-exec when `flags` has
/// O_CLOEXEC; -1 with errno set on failure.
int openStandIn(Peripheral which, int flags);

/// Which device `fd` stands in for (None for any other descriptor),
/// however it was reached: dup, fork, exec, /proc/self/fd.
Peripheral standInKind(int fd);

} // namespace vboard
