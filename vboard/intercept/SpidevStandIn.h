// SPDX-License-Identifier: GPL-3.0-or-later
// The stand-in descriptors of the spidev devices: each device is a folder
// of vboard's run folder, opened in the device's place, so that a
// descriptor is one of the devices exactly when it refers to that folder,
// whatever opened, closed, duplicated or reused its number, and in
// whatever process of the run (fork, execve).
#pragma once

#include <string>

namespace vboard {

/// Where the run keeps the stand-ins of the two devices: the folders
/// spidev0.0 and spidev0.1 of `folder` (vboard's run folder). "" (or
/// folders that are not there) leaves the devices refused.
void setSpidevStandIns(const std::string& folder);
/// The stand-in folder of device 0 or 1; "" when it is refused.
const char* spidevStandIn(int device);
/// 0 or 1 when `fd` refers to that device's stand-in; -1 otherwise.
int spidevOfDescriptor(int fd);
/// Whether this process may hold a stand-in at all: one was opened here,
/// or inherited. Keeps the checks off every other read and write.
bool spidevInUse();
void markSpidevInUse();
/// Keeps the access an open asked for (O_RDONLY, O_WRONLY or O_RDWR) with
/// the stand-in's open file, across dup, fork and execve.
void markSpidevAccess(int fd, int access);
/// The access the open of stand-in `fd` asked for (O_RDONLY, O_WRONLY,
/// O_RDWR or O_PATH).
int spidevAccessOf(int fd);

} // namespace vboard
