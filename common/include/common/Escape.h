// SPDX-License-Identifier: GPL-3.0-or-later
// Control bytes of user input made visible in messages: quoted raw, an ESC
// could rewrite the terminal, a lone carriage return hide what precedes it,
// and a NUL cut the message short.
#pragma once

#include <string>
#include <string_view>

namespace dacdrive_common {

// `text` with each control byte (below 0x20, and 0x7f) written as an
// escape: \0, \t, \n, \r, or \xHH with two lower-case digits (\x1b for
// ESC). Every other byte, UTF-8 included, is kept as it is.
inline std::string escapeControls(std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7f) {
            out += ch;
        } else if (c == 0) {
            out += "\\0";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xf];
        }
    }
    return out;
}

} // namespace dacdrive_common
