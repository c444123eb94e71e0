// SPDX-License-Identifier: GPL-3.0-or-later
// The character classes of SCPI syntax, in ASCII alone: no locale, and the
// same answer whatever the signedness of char.
#pragma once

namespace scpi {

constexpr bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char toUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// The blanks between the parts of a unit: space and tab.
constexpr bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

/// Printable ASCII, 0x20 to 0x7E.
constexpr bool isPrintable(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

} // namespace scpi
