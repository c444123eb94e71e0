// SPDX-License-Identifier: GPL-3.0-or-later
// A private folder for one run of vboard, removed when it ends: the
// converter's state when --state is not given (so that every process of
// the run still sees one converter), and the mark the emulation leaves
// when writing the state file or the VCD failed, and the two folders that
// stand for /dev/spidev0.0 and /dev/spidev0.1: a descriptor of the board's
// spidev device is one opened on them, which no other file can be taken
// for, whatever closed or reused its number.
#pragma once

#include <string>

namespace vboard {

/// vboard's status when PROGRAM ended with 0 but a write of the state
/// file or the VCD failed (EX_IOERR).
constexpr int kWriteFailedStatus = 74;

class RunFolder {
public:
    RunFolder() = default;
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    /// False with `error` set when the folder cannot be made.
    bool create(std::string& error);

    std::string statePath() const { return path_ + "/state.json"; }
    std::string failedMark() const { return path_ + "/write-failed"; }
    /// The folder holding the spidev stand-ins, spidev0.0 and spidev0.1.
    const std::string& path() const { return path_; }
    bool writeFailed() const;

private:
    std::string path_;
};

} // namespace vboard
