// SPDX-License-Identifier: GPL-3.0-or-later
// The wire as a Value Change Dump (IEEE 1364): the five SPI0 lines in one
// scope, time in nanoseconds. GTKWave, PulseView and sigrok-cli read it.
// The file is shared: every process on the board, and every board run
// given the same file, appends to it under a lock, each piece on the one
// time line the file's last stamp ends. Written as it goes, so memory
// stays small however long the run.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include <board/Host.h>

#include "Wire.h"

namespace vboard {

class VcdWriter : public WireListener {
public:
    /// `identity` is "device:inode" of the file vboard opened, "" = unchecked.
    VcdWriter(std::string path, std::string identity, Host& host)
        : path_(std::move(path)), identity_(std::move(identity)), host_(host) {}
    ~VcdWriter() override;

    /// Opens and locks the file, then goes on from its end: the wire's
    /// time moves up to the file's last stamp and, when another process
    /// wrote since, the levels are restated there. False (with `error`)
    /// when it cannot be opened or its end is damaged: nothing is written.
    bool begin(Wire& wire, std::string& error);
    void onChange(uint64_t timeNs, Signal signal, bool level) override;
    /// Appends what the session recorded (`last`: a closing stamp after the
    /// final levels), unlocks and closes. False (with `error`) when the
    /// write failed; the file is then cut back to where it was.
    bool end(const Wire& wire, bool last, std::string& error);
    /// In a forked child: drops the parent's session, its descriptor (and
    /// so its lock) and what it had not written yet.
    void forget();

private:
    bool flush();
    void stamp(uint64_t timeNs);

    std::string path_;
    std::string identity_;
    Host& host_;
    int fd_ = -1;
    off_t size_ = -1;      // the file's size after this process last wrote
    std::string out_;      // text not written yet
    bool changed_ = false; // changes in out_
    bool wroteAny_ = false;
    uint64_t lastStamp_ = 0;
    bool stamped_ = false;
    bool failed_ = false;  // a write failed in this session
    std::string error_;
};

} // namespace vboard
