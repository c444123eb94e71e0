// SPDX-License-Identifier: GPL-3.0-or-later
// The lines the drivers print on standard output: each put together in a
// buffer of its own, so that std::cout's own state is never touched and
// nothing is allocated, in the classic locale's forms whatever the
// program's locale, and written whole, then flushed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dacdrive_trace {

/// One line of the trace. Each part is appended as operator<< would format
/// it in the classic locale with the default format, unless said otherwise.
class Line {
public:
    Line& text(const char* s);
    Line& decimal(int64_t number);
    /// Two lower-case hexadecimal digits, as std::hex with a fill of '0'
    /// and a width of 2.
    Line& hexByte(uint8_t byte);
    /// "DAC A (pin 2)" for a channel, the list of pins for DAC_ALL (15).
    Line& channel(int32_t channel);
    /// "32768 (0x8000) -> 2.50004 V": the code, in hexadecimal with the
    /// base shown (0 stays bare), and its voltage to 6 significant digits,
    /// left-aligned in 8 characters, before "V".
    Line& value(uint16_t value);

    /// Ends the line with a line feed and writes it whole to std::cout,
    /// then flushes it, as std::endl would.
    void print();

    const char* data() const { return text_; }
    size_t size() const { return size_; }

private:
    void append(const char* s, size_t n);

    // The longest line, the frame line with a ten-digit pid, takes 80.
    static constexpr size_t kCapacity = 128;
    char text_[kCapacity];
    size_t size_ = 0;
};

} // namespace dacdrive_trace
