// SPDX-License-Identifier: GPL-3.0-or-later
// How the program's accesses to the emulated peripheral block reach the
// bus: the block is a mapping with no access rights, so each access
// faults. The SIGSEGV handler decodes the faulting instruction; a move
// between a register and memory (every access the bcm2835 library makes,
// and the wide moves of memcpy) is carried out on the bus, one 32-bit word
// at a time in address order, and the program resumes after it. Any other
// instruction is single-stepped (EFLAGS.TF) on the opened page, with the
// register's value in it, and the SIGTRAP that follows hands a written
// value to the bus and closes the page again. One access at a time in the
// process, whole: threads and signal handlers wait for each other.
// x86_64 only.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include <board/Bus.h>

namespace vboard {

/// The page size of every board and of the machines it runs on.
constexpr size_t kPageSize = 4096;

/// True where this mechanism works (x86_64).
bool trapSupported();

/// How many regions may be mapped at once.
constexpr unsigned kMaxTrapRegions = 256;

/// Maps `size` bytes that stand for the peripheral block from
/// `blockOffset` on; every access goes to `bus` at blockOffset + offset.
/// Returns MAP_FAILED (errno set) on failure.
void* trapMap(Bus& bus, size_t size, uint32_t blockOffset);

/// Unmaps a region made by trapMap; false when `addr` is not one.
bool trapUnmap(void* addr);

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

/// Around fork(2): the parent takes the lock of the accesses (waiting for
/// the one in progress) and gives it back; the child starts with it free.
void trapForkPrepare();
void trapForkParent();
void trapForkChild();

/// What a TrapGuard does, in two calls on one thread, nested: the access
/// lock the board is given (Host.h).
void trapHold();
void trapRelease();

/// Waits for the access in progress, if any, and keeps every other one
/// out while it lives (signals blocked meanwhile). Not for use inside an
/// access.
class TrapGuard {
public:
    TrapGuard();
    ~TrapGuard();
    TrapGuard(const TrapGuard&) = delete;
    TrapGuard& operator=(const TrapGuard&) = delete;

private:
    sigset_t saved_;
};

} // namespace vboard
