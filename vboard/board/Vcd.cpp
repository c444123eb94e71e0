// SPDX-License-Identifier: GPL-3.0-or-later
// Appends the wire's changes to the shared VCD file, session by session,
// under its lock.
#include "Vcd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <board/VcdFormat.h>

namespace vboard {

namespace {

// One printable identifier per signal.
char code(Signal s) { return static_cast<char>('!' + s); }

bool writeAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Text written past this is flushed at once, so memory stays small even
// in a long transfer.
constexpr size_t kFlushAt = 1 << 20;

} // namespace

VcdWriter::~VcdWriter()
{
    if (fd_ >= 0) {
        host_.closeOwn(fd_);
    }
}

void VcdWriter::stamp(uint64_t timeNs)
{
    if (stamped_ && timeNs == lastStamp_) {
        return;
    }
    char b[32];
    std::snprintf(b, sizeof b, "#%" PRIu64 "\n", timeNs);
    out_ += b;
    lastStamp_ = timeNs;
    stamped_ = true;
}

bool VcdWriter::begin(Wire& wire, std::string& error)
{
    failed_ = false;
    error_.clear();
    // Never through a link or into a FIFO, and only the file vboard
    // checked: another put in its place meanwhile is left alone.
    fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        error = errno == ELOOP ? "lien symbolique refusé" : std::strerror(errno);
        return false;
    }
    struct stat opened;
    if (fstat(fd_, &opened) != 0 || !S_ISREG(opened.st_mode)
        || (!identity_.empty()
            && identity_ != std::to_string(opened.st_dev) + ":" + std::to_string(opened.st_ino))) {
        error = "ce n'est plus le fichier ouvert par vboard, rien n'y est ajouté";
        host_.closeOwn(fd_);
        fd_ = -1;
        return false;
    }
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    uint64_t endNs = 0;
    const VcdState state = vcdFileState(fd_, endNs);
    struct stat st;
    const off_t size = fstat(fd_, &st) == 0 ? st.st_size : -1;
    if (state == VcdState::Damaged || state == VcdState::Foreign) {
        error = state == VcdState::Damaged ? "fin du fichier abîmée, rien n'y est plus ajouté"
                                           : "ce n'est plus un VCD de vboard, rien n'y est ajouté";
        host_.closeOwn(fd_);
        fd_ = -1;
        return false;
    }
    out_.clear();
    changed_ = false;
    const bool fresh = state == VcdState::Empty;
    if (fresh) {
        out_ = std::string(kVcdHeaderStart) + "\n$timescale 1ns $end\n$scope module spi0 $end\n";
        for (unsigned s = 0; s < kSignalCount; ++s) {
            out_ += std::string("$var wire 1 ") + code(static_cast<Signal>(s)) + " "
                + signalName(static_cast<Signal>(s)) + " $end\n";
        }
        out_ += "$upscope $end\n$enddefinitions $end\n";
        stamped_ = false;
        stamp(wire.now());
        out_ += "$dumpvars\n";
    } else if (size != size_) {
        // Another process wrote since: go on from its last stamp and
        // restate the levels this process drives.
        if (endNs > wire.now()) {
            wire.setNow(endNs);
        }
        lastStamp_ = endNs;
        stamped_ = true;
        stamp(wire.now());
    }
    if (fresh || size != size_) {
        for (unsigned s = 0; s < kSignalCount; ++s) {
            out_ += std::string(wire.level(static_cast<Signal>(s)) ? "1" : "0")
                + code(static_cast<Signal>(s)) + "\n";
        }
        out_ += fresh ? "$end\n" : "";
        changed_ = fresh; // a new file gets its header even without changes
    }
    return true;
}

void VcdWriter::onChange(uint64_t timeNs, Signal signal, bool level)
{
    stamp(timeNs);
    out_ += level ? '1' : '0';
    out_ += code(signal);
    out_ += '\n';
    changed_ = true;
    if (out_.size() >= kFlushAt && fd_ >= 0) {
        flush();
    }
}

bool VcdWriter::flush()
{
    if (failed_) {
        out_.clear();
        return false;
    }
    struct stat st;
    const off_t before = fstat(fd_, &st) == 0 ? st.st_size : -1;
    if (!writeAll(fd_, out_)) {
        const int err = errno;
        // Never leave a cut end: the file goes back to where it was.
        if (before >= 0 && ftruncate(fd_, before) != 0) {
            error_ = std::string(std::strerror(err)) + " ; fin du fichier abîmée";
        } else {
            error_ = std::strerror(err);
        }
        failed_ = true;
        out_.clear();
        size_ = -1;
        return false;
    }
    out_.clear();
    wroteAny_ = true;
    size_ = fstat(fd_, &st) == 0 ? st.st_size : -1;
    return true;
}

void VcdWriter::forget()
{
    if (fd_ >= 0) {
        host_.closeOwn(fd_);
        fd_ = -1;
    }
    out_.clear();
    changed_ = false;
    size_ = -1;
}

bool VcdWriter::end(const Wire& wire, bool last, std::string& error)
{
    if (fd_ < 0) {
        return true;
    }
    if (last && (changed_ || wroteAny_)) {
        // A last stamp, so that viewers show the final levels for a while.
        stamp((lastStamp_ > wire.now() ? lastStamp_ : wire.now()) + 1000);
        changed_ = true;
    }
    if (changed_) {
        flush();
    } else if (!out_.empty()) {
        // Only the levels restated: nothing to add, restated next time.
        out_.clear();
        size_ = -1;
    }
    const bool ok = !failed_;
    if (!ok) {
        error = error_;
    }
    host_.closeOwn(fd_);
    fd_ = -1;
    return ok;
}

} // namespace vboard
