// SPDX-License-Identifier: GPL-3.0-or-later
// The wire as a Value Change Dump (IEEE 1364): the five SPI0 lines in one
// scope, time in nanoseconds. GTKWave, PulseView and sigrok-cli read it.
// The file is shared: every process on the board, and every board run
// given the same file, appends to it under a lock, each piece on the one
// time line the file's last stamp ends. Written as it goes, so memory
// stays small however long the run.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Wire.h"

namespace vboard {

/// How a VCD file of the virtual board begins.
constexpr const char* kVcdHeaderStart = "$version vboard $end";

/// What a file given for the VCD holds.
enum class VcdState {
    Empty,    // nothing yet: the header comes with the first piece
    Intact,   // a VCD of the virtual board ending with a whole line
    Damaged,  // a VCD of the virtual board cut somewhere (a failed write)
    Foreign,  // anything else
};

/// Reads only the first line and the last bytes of the file open on `fd`
/// (without moving its offset); `endNs` gets the last stamp of an intact
/// file. A file that cannot be read counts as damaged.
inline VcdState vcdFileState(int fd, uint64_t& endNs)
{
    const std::string header = kVcdHeaderStart;
    char head[32];
    const ssize_t n = pread(fd, head, header.size(), 0);
    if (n == 0) {
        return VcdState::Empty;
    }
    if (n < 0) {
        return VcdState::Damaged;
    }
    if (std::string(head, static_cast<size_t>(n)) != header) {
        return VcdState::Foreign;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    char tail[4096];
    const off_t from = size > off_t(sizeof tail) ? size - off_t(sizeof tail) : 0;
    const ssize_t t = size > 0 ? pread(fd, tail, static_cast<size_t>(size - from), from) : -1;
    if (t <= 1 || tail[t - 1] != '\n') {
        return VcdState::Damaged;
    }
    // The last line whole: a time stamp ("#" and digits), one change (a
    // level and a signal's identifier) or the end of the initial levels.
    const std::string text(tail, static_cast<size_t>(t - 1));
    const size_t lineStart = text.rfind('\n');
    if (lineStart == std::string::npos) {
        return VcdState::Damaged;
    }
    const std::string line = text.substr(lineStart + 1);
    const bool stampLine = line.size() >= 2 && line[0] == '#'
        && line.find_first_not_of("0123456789", 1) == std::string::npos;
    const bool changeLine = line.size() == 2 && (line[0] == '0' || line[0] == '1')
        && line[1] >= '!' && line[1] < '!' + int(kSignalCount);
    const size_t lastStamp = ("\n" + text).rfind("\n#");
    if (!(stampLine || changeLine || line == "$end") || lastStamp == std::string::npos) {
        return VcdState::Damaged;
    }
    endNs = std::strtoull(text.c_str() + lastStamp + 1, nullptr, 10);
    return VcdState::Intact;
}

class VcdWriter : public WireListener {
public:
    /// `identity` is "device:inode" of the file vboard opened, "" = unchecked.
    VcdWriter(std::string path, std::string identity)
        : path_(std::move(path)), identity_(std::move(identity)) {}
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
