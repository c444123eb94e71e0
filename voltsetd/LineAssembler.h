// SPDX-License-Identifier: GPL-3.0-or-later
// One connection's input cut into program messages: lines ending in LF,
// each at most kMaxLine bytes before its LF (a CR included). A longer line
// is read to its end without being kept and comes out as one overrun.
#pragma once

#include <cstddef>
#include <string>

namespace voltsetd {

class LineAssembler {
public:
    static constexpr size_t kMaxLine = 4096;

    enum class Kind { None, Line, Overrun };

    /// Adds bytes as they were read.
    void feed(const char* data, size_t size);

    /// The next complete line (without its LF) in `line`, an overrun, or
    /// None when no complete line is buffered yet. What stays buffered is
    /// at most kMaxLine bytes of a line still in progress.
    Kind next(std::string& line);

    /// Bytes buffered (complete lines not yet taken and the partial one).
    size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    size_t start_ = 0;       // where the next line begins in buffer_
    bool discarding_ = false; // inside a line already too long
};

} // namespace voltsetd
