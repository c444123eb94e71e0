// SPDX-License-Identifier: GPL-3.0-or-later
// Cutting a byte stream into bounded lines.
#include "LineAssembler.h"

namespace voltsetd {

void LineAssembler::feed(const char* data, size_t size)
{
    buffer_.append(data, size);
}

LineAssembler::Kind LineAssembler::next(std::string& line)
{
    const size_t lf = buffer_.find('\n', start_);
    if (lf != std::string::npos) {
        const size_t length = lf - start_;
        const bool tooLong = discarding_ || length > kMaxLine;
        if (!tooLong) {
            line.assign(buffer_, start_, length);
        }
        start_ = lf + 1;
        discarding_ = false;
        return tooLong ? Kind::Overrun : Kind::Line;
    }
    // No end of line: keep the partial line, unless it is already too long.
    if (discarding_ || buffer_.size() - start_ > kMaxLine) {
        discarding_ = true;
        buffer_.clear();
    } else {
        buffer_.erase(0, start_);
    }
    start_ = 0;
    return Kind::None;
}

} // namespace voltsetd
