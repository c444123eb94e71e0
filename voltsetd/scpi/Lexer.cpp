// SPDX-License-Identifier: GPL-3.0-or-later
// Units and parameters of a program message: see Lexer.h.
#include "Lexer.h"

#include "Ascii.h"

namespace scpi {

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Cuts `text` at every `sep` outside quotes.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char sep)
{
    std::vector<std::string_view> parts;
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only the quote character that opened a string closes it, so an apostrophe inside "..."
        // is ordinary text. A string left open runs to the end of the text and hides the
        // separators after it.
        if (quote != 0) {
            // A doubled quote inside a string toggles twice: still inside.
            if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == sep) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is added even when empty: "a;" gives "a" and "", and empty text gives one
    // empty piece.
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

// The units are views into the caller's text, so that storage must outlive them.
std::vector<std::string_view> splitUnits(std::string_view line)
{
    return splitOutsideQuotes(line, ';');
}

bool isBlank(std::string_view unit)
{
    return trim(unit).empty();
}

Fault splitUnit(std::string_view unit, UnitText& out)
{
    // Checked before anything is cut, so a bad byte inside a quoted string is refused too, and
    // `out` is left as it was.
    for (const char c : unit) {
        if (!isPrintable(c) && c != '\t') {
            return {kInvalidCharacter, ""};
        }
    }
    unit = trim(unit);
    size_t end = 0;
    while (end < unit.size() && !isBlank(unit[end])) {
        ++end;
    }
    out.header = unit.substr(0, end);
    out.params.clear();
    const std::string_view rest = trim(unit.substr(end));
    // Must come before the split, which turns empty text into one empty piece: a command without
    // parameters would then be refused with -102.
    if (rest.empty()) {
        return {};
    }
    for (const std::string_view p : splitOutsideQuotes(rest, ',')) {
        const std::string_view param = trim(p);
        if (param.empty()) {
            return {kSyntaxError, "empty parameter"};
        }
        out.params.push_back(param);
    }
    return {};
}

} // namespace scpi
