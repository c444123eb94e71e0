// How the program's accesses to the emulated peripheral block reach the
// bus: the block is a mapping with no access rights; each access faults,
// the SIGSEGV handler tells a read from a write by the page-fault error
// code, opens the page, gives it the register's value and single-steps the
// instruction (EFLAGS.TF); the SIGTRAP that follows hands a written value
// to the bus and closes the page again. x86_64 only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Bus.h"

namespace vboard {

/// True where this mechanism works (x86_64).
bool trapSupported();

/// Maps `size` bytes that stand for the peripheral block from
/// `blockOffset` on; every access goes to `bus` at blockOffset + offset.
/// Returns MAP_FAILED (errno set) on failure.
void* trapMap(Bus& bus, size_t size, uint32_t blockOffset);

/// Unmaps a region made by trapMap; false when `addr` is not one.
bool trapUnmap(void* addr);

/// How many regions may be mapped at once.
constexpr unsigned kMaxTrapRegions = 256;

/// mremap of a region made by trapMap: false when `old` is not one;
/// otherwise true with `moved` set to the region's new start, or to
/// MAP_FAILED (errno set: EFAULT when it would grow, as the kernel does
/// for a mapping of device memory).
bool trapRemap(void* old, size_t oldSize, size_t newSize, int flags, void* wanted, void*& moved);

/// True when [data, data + size) touches a region.
bool trapCovers(const void* data, size_t size);

/// Reads [data, data + size), which lies within one region, through the
/// bus, each 32-bit register once, into `out`; false when it does not lie
/// within one region.
bool trapReadInto(const void* data, size_t size, void* out);

} // namespace vboard
