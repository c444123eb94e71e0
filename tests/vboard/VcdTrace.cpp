// SPDX-License-Identifier: GPL-3.0-or-later
// Reads the board's VCD back into changes per signal and finds each
// chip-select assertion with its clocks and idle level.
#include "VcdTrace.h"

#include <sstream>

namespace vcdtrace {

// Works on whitespace-separated words, so line breaks in the text don't matter. Results are added
// to what `out` already holds, and a false return can leave it partly filled, with the reason in
// `error`.
bool parse(const std::string& text, Trace& out, std::string& error)
{
    std::istringstream in(text);
    std::map<std::string, std::string> names; // identifier code -> signal name
    std::string word;
    bool definitions = true;
    uint64_t now = 0;
    bool dumpvars = false;
    while (in >> word) {
        if (definitions) {
            if (word == "$var") {
                std::string type, width, code, name;
                in >> type >> width >> code >> name;
                // For `$var wire 1 ! CE0 $end`, maps "!" to "CE0"; the closing `$end` is then
                // skipped as an ordinary header word.
                names[code] = name;
            } else if (word == "$enddefinitions") {
                definitions = false;
            }
            continue;
        }
        if (word == "$dumpvars") {
            dumpvars = true;
        } else if (word == "$end") {
            dumpvars = false;
        } else if (word[0] == '#') {
            now = std::stoull(word.substr(1));
        } else if ((word[0] == '0' || word[0] == '1') && word.size() > 1) {
            const auto it = names.find(word.substr(1));
            if (it == names.end()) {
                error = "unknown identifier in " + word;
                return false;
            }
            // Values inside `$dumpvars` are starting levels, not edges, so they stay out of
            // `changes`.
            if (dumpvars) {
                out.initial[it->second] = word[0] == '1';
            } else {
                out.changes.push_back(Change{now, it->second, word[0] == '1'});
            }
        } else {
            error = "unexpected " + word;
            return false;
        }
    }
    if (definitions || names.empty()) {
        error = "no definitions";
        return false;
    }
    return true;
}

// Replays the changes in order. During each step `level` still holds the values from before the
// change, which is how edges are recognised.
std::vector<Assertion> assertions(const Trace& trace, const std::string& chipSelect)
{
    std::map<std::string, bool> level = trace.initial;
    std::vector<Assertion> found;
    Assertion* current = nullptr;
    uint64_t start = 0, firstRise = 0;
    for (const Change& c : trace.changes) {
        if (c.signal == chipSelect) {
            // Needs a high level first, so a select that is low from the start opens no assertion.
            if (!c.level && level[chipSelect]) {
                found.emplace_back();
                current = &found.back();
                current->sclkIdleLow = !level["SCLK"];
                start = c.time;
            } else if (c.level && current != nullptr) {
                // SCLK must be low at both ends of the assertion to count as idling low. An
                // assertion the trace never closes is still returned, without a duration.
                current->sclkIdleLow = current->sclkIdleLow && !level["SCLK"];
                current->duration = c.time - start;
                current = nullptr;
            }
        } else if (current != nullptr && c.signal == "SCLK" && c.level && !level["SCLK"]) {
            // Values just before the edge: what a device sampling it sees.
            current->mosi.push_back(level["MOSI"]);
            current->miso.push_back(level["MISO"]);
            if (++current->clocks == 1) {
                firstRise = c.time;
            } else if (current->clocks == 2) {
                // Only the first two rising edges count: rises at 100 and 350 give 250.
                current->clockPeriod = c.time - firstRise;
            }
        } else if (current != nullptr && c.signal == "MOSI" && level["SCLK"]) {
            current->mosiChangedWhileHigh = true;
        }
        // Must stay last, since the edge tests above compare against the old level.
        level[c.signal] = c.level;
    }
    return found;
}

std::vector<uint8_t> bytesMsbFirst(const std::vector<bool>& bits)
{
    std::vector<uint8_t> bytes;
    // Leftover bits that don't fill a byte are dropped: 20 bits give 2 bytes.
    for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
        uint8_t b = 0;
        for (size_t j = 0; j < 8; ++j) {
            // Bits 0011 0000 build up 3 after four steps, then 0x30.
            b = static_cast<uint8_t>((b << 1) | (bits[i + j] ? 1 : 0));
        }
        bytes.push_back(b);
    }
    return bytes;
}

} // namespace vcdtrace
