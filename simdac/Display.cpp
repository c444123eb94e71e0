// SPDX-License-Identifier: GPL-3.0-or-later
// The frame line and the channel table that simdac prints.
#include "Display.h"

#include <cinttypes>

namespace simdac {

// The converter model's names, used throughout.
using namespace dacmodel;

namespace {

// Must stay at least 15: channelTable subtracts the width of "haute impédance" from it in unsigned
// arithmetic, which would wrap below that.
constexpr unsigned kBarCells = 20;

// One eighth to seven eighths of a cell.
const char* const kPartial[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
const char* const kFull = "█";

} // namespace

// Code 20000 over 20 cells gives 49 eighths: six full blocks, one one-eighth block, then 13
// blanks.
std::string outputBar(uint16_t code, unsigned cells)
{
    // Eighths of a cell, rounded; 32-bit arithmetic is enough (65535 * 8 * cells).
    const uint32_t eighths = (static_cast<uint32_t>(code) * cells * 8 + DacModel::kMaxCode / 2) / DacModel::kMaxCode;
    std::string bar;
    unsigned used = 0;
    for (uint32_t i = 0; i < eighths / 8; ++i, ++used) {
        bar += kFull;
    }
    if (eighths % 8 != 0) {
        bar += kPartial[eighths % 8];
        ++used;
    }
    // Cells are counted in `used` because the block glyphs take several bytes each, so bar.size()
    // is not the width. Full scale gives exactly cells * 8 eighths, so `used` never exceeds
    // `cells`.
    bar.append(cells - used, ' ');
    return bar;
}

std::string frameLine(uint64_t seq, uint32_t word, const ApplyResult& r)
{
    const Frame& f = r.frame;
    const char* name = commandName(f.command);
    // commandName returns nullptr for codes 5-15, so the number is printed instead.
    const std::string command = name != nullptr ? name : "commande " + std::to_string(f.command) + " inutilisée";
    // carriesValue is also true for the unused codes, so their value is not marked as ignored.
    const bool valueIgnored = !carriesValue(f.command);

    char buf[96];
    std::snprintf(buf, sizeof buf, "#%" PRIu64 " 0x%08" PRIX32 " ", seq, word);
    std::string line = buf;
    line += command;
    line += ' ';
    line += channelWords(f.address);
    std::snprintf(buf, sizeof buf, " valeur %u (0x%04X%s)", static_cast<unsigned>(f.value),
        static_cast<unsigned>(f.value), valueIgnored ? ", ignorée" : "");
    line += buf;
    if (r.outcome == Outcome::NoOp) {
        line += " : sans effet";
    }
    return line;
}

std::string channelTable(const DacModel& model, uint8_t marked)
{
    std::string out = "  voie   entrée     DAC     tension  alim.  sortie (0 à 5 V)\n";
    char buf[96];
    for (unsigned i = 0; i < kChannelCount; ++i) {
        const Channel& c = model.channel(i);
        const char mark = (marked & (1u << i)) ? '>' : ' ';
        std::snprintf(buf, sizeof buf, "%c   %c    %6u  %6u  ", mark, channelName(i),
            static_cast<unsigned>(c.input), static_cast<unsigned>(c.dac));
        out += buf;
        if (c.powered) {
            std::snprintf(buf, sizeof buf, "%8.6f V  oui    |", model.volts(i));
            out += buf;
            // The bar follows the DAC register; a code waiting in the input register shows only in
            // its own column.
            out += outputBar(c.dac, kBarCells);
        } else {
            // Powered down: the output is high impedance, not 0 V.
            out += "      Hi-Z  non    |haute impédance";
            // 15 is the text's width in characters; its byte length is greater because of the
            // accented letter.
            out.append(kBarCells - 15, ' ');
        }
        out += "|\n";
    }
    return out;
}

} // namespace simdac
