// SPDX-License-Identifier: GPL-3.0-or-later
// The trace lines of the drivers and their output.
#include "TraceLine.h"

#include <dacmodel/Volts.h>

#include <charconv>
#include <cstring>
#include <iostream>

namespace dacdrive_trace {

void Line::append(const char* s, size_t n)
{
    // Never reached by the drivers' lines; a longer one is cut, not overrun.
    if (n > kCapacity - size_) {
        n = kCapacity - size_;
    }
    std::memcpy(text_ + size_, s, n);
    size_ += n;
}

Line& Line::text(const char* s)
{
    append(s, std::strlen(s));
    return *this;
}

Line& Line::decimal(int64_t number)
{
    // Digits written from the end; the magnitude is taken unsigned, so that
    // the most negative value has one too.
    char digits[24];
    char* at = digits + sizeof digits;
    uint64_t rest = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    do {
        *--at = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0) {
        *--at = '-';
    }
    append(at, static_cast<size_t>(digits + sizeof digits - at));
    return *this;
}

namespace {

const char kHexDigits[] = "0123456789abcdef";

} // namespace

Line& Line::hexByte(uint8_t byte)
{
    const char digits[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    append(digits, 2);
    return *this;
}

Line& Line::channel(int32_t channel)
{
    if (channel == 15) {
        return text("All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)");
    }
    // The letter's byte wraps as a char conversion does. The pin is an int
    // worked out in 32 bits: beyond its range it wraps, as it always has on
    // the board, here without the signed overflow.
    const char letter = static_cast<char>(static_cast<uint8_t>(65u + static_cast<uint32_t>(channel)));
    const uint32_t pin = static_cast<uint32_t>(channel / 4) * 10u + static_cast<uint32_t>(channel % 4) + 2u;
    text("DAC ");
    append(&letter, 1);
    text(" (pin ");
    decimal(static_cast<int32_t>(pin));
    return text(")");
}

Line& Line::value(uint16_t value)
{
    decimal(value);
    // std::showbase puts "0x" before every value but 0.
    text(value == 0 ? " (" : " (0x");
    char hex[4];
    size_t count = 0;
    unsigned rest = value;
    do {
        hex[3 - count++] = kHexDigits[rest & 0xF];
        rest >>= 4;
    } while (rest != 0);
    append(hex + 4 - count, count);
    text(") -> ");
    // What "%.6g" gives in the C locale, as the stream's default float
    // format with a precision of 6 does; then padded on the right to 8.
    const double volts = dacmodel::codeToVolts(value);
    char number[32];
    const std::to_chars_result r
        = std::to_chars(number, number + sizeof number, volts, std::chars_format::general, 6);
    const size_t length = static_cast<size_t>(r.ptr - number);
    append(number, length);
    for (size_t i = length; i < 8; ++i) {
        append(" ", 1);
    }
    return text("V");
}

void Line::print()
{
    append("\n", 1);
    std::cout.write(text_, static_cast<std::streamsize>(size_));
    std::cout.flush();
}

} // namespace dacdrive_trace
