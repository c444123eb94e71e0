// SPDX-License-Identifier: GPL-3.0-or-later
// A statically linked program never loads the emulation library, nor does
// one built for another architecture (the loader ignores a preloaded
// library of the wrong kind; binfmt_misc may run an ARM program under
// qemu-arm): on a board, or as root where /dev/mem exists, it would reach
// the real peripherals. vboard refuses to start either.
#pragma once

#include <string>

namespace vboard {

/// Where execvp would find `program` ("" when nowhere).
std::string findProgram(const std::string& program);

/// True when `path` is there but cannot be read, as the checks below need.
bool isUnreadable(const std::string& path);

/// True when `path` is an ELF file without a program interpreter
/// (PT_INTERP), whatever its type: static, static PIE, a bare object.
bool isStaticElf(const std::string& path);

/// True when `path` is an ELF file for another machine than x86_64.
bool isForeignElf(const std::string& path);

} // namespace vboard
