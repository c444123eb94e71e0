// SPDX-License-Identifier: GPL-3.0-or-later
// Limits of the Linux kernel that the virtual board follows where it
// resolves names as the kernel would.
#pragma once

namespace vboard {

/// Symbolic links followed in resolving one path (the kernel's
/// MAXSYMLINKS); one more is ELOOP.
constexpr int kMaxSymlinks = 40;

} // namespace vboard
