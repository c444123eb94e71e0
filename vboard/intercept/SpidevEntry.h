// SPDX-License-Identifier: GPL-3.0-or-later
// What the C library's entry points do for the spidev devices: which
// names lead to /dev/spidev0.0 and /dev/spidev0.1, the open that hands out
// a stand-in descriptor, what stat and access show of the nodes, and the
// calls on a stand-in that go on to the board's devices.
#pragma once

#include <sys/stat.h>

#include <cstddef>

#include <board/Board.h>

namespace vboard {

/// 0 for /dev/spidev0.0, 1 for /dev/spidev0.1, -1 for any other path;
/// `path` relative to `dirfd` (or AT_FDCWD), under whatever name.
int spidevNamed(int dirfd, const char* path);

/// The hooks of the C library's entry points. Each returns false, doing
/// nothing, for a path or descriptor that is not an emulated spidev device.
/// Without a board (no emulation on this machine) the devices are refused,
/// never opened for real.
bool spidevOpen(Board* board, int dirfd, const char* path, int flags, int& fd);
bool spidevIoctl(Board* board, int fd, unsigned long request, void* arg, int& result);
bool spidevWrite(Board* board, int fd, const void* data, size_t size, long& result);
bool spidevRead(Board* board, int fd, void* data, size_t size, long& result);
/// stat, lstat, fstatat, statx (the device's name; `flags` of fstatat),
/// and fstat (AT_EMPTY_PATH with "": the descriptor `dirfd`): a character
/// device, as the kernel shows the node.
bool spidevStat(Board* board, int dirfd, const char* path, int flags, struct statx* st, int& result);
bool spidevAccess(Board* board, int dirfd, const char* path, int& result);
void spidevClose(Board* board, int fd);
void spidevDup(Board* board, int from, int to);

} // namespace vboard
