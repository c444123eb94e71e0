// A statically linked program never loads the emulation library: on a
// board, or as root where /dev/mem exists, it would reach the real
// peripherals. vboard refuses to start one.
#pragma once

#include <string>

namespace vboard {

/// Where execvp would find `program` ("" when nowhere).
std::string findProgram(const std::string& program);

/// True when `path` is an ELF executable without a program interpreter.
bool isStaticElf(const std::string& path);

} // namespace vboard
