// SPDX-License-Identifier: GPL-3.0-or-later
// Formats the log line of one chip-select assertion.
#include "TransferLog.h"

#include <cstdio>

#include "Spi0.h"

namespace vboard {

namespace {

// The bytes kept of `total`, then how many were left out.
std::string hexBytes(const std::vector<uint8_t>& bytes, uint64_t total)
{
    std::string out;
    // Room for one space, two hex digits and the terminating NUL; the first byte goes without the
    // space.
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02x", i ? " " : "", bytes[i]);
        out += b;
    }
    // `total` counts every byte clocked while the vector stops at kLoggedBytes, so 8200 bytes end
    // in "(+8 octets)".
    if (total > bytes.size()) {
        out += " (+" + std::to_string(total - bytes.size()) + " octets)";
    }
    return out.empty() ? "-" : out;
}

// A quantity with its unit prefix, six significant digits.
std::string withUnit(double value, const char* const units[3])
{
    unsigned u = 0;
    // Stops at the third unit, so larger values stay in it: 5e9 ns prints as "5000 ms".
    while (u < 2 && value >= 1000.0) {
        value /= 1000.0;
        ++u;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%g %s", value, units[u]);
    return b;
}

std::string describeEvent(const ConverterEvent& e)
{
    char b[160];
    const dacmodel::Frame& f = e.result.frame;
    std::snprintf(b, sizeof b, "CNA : mot 0x%06x", e.word);
    std::string out = b;
    if (e.clocks != 24) {
        std::snprintf(b, sizeof b, " après %u fronts", e.clocks);
        out += b;
    }
    // Leaves before the command and channel are named, so a word without effect shows only its
    // bits and, when not 24, its clock count.
    if (e.result.outcome != dacmodel::Outcome::Applied) {
        return out + ", sans effet";
    }
    out += std::string(" ") + dacmodel::commandName(f.command) + " " + dacmodel::channelWords(f.address);
    if (dacmodel::carriesValue(f.command)) {
        out += " valeur " + std::to_string(f.value);
    }
    return out;
}

} // namespace

std::string transferLine(const Transfer& t, const ConverterEvent& event)
{
    static const char* const hz[3] = {"Hz", "kHz", "MHz"};
    static const char* const ns[3] = {"ns", "µs", "ms"};
    char b[64];
    std::string line;
    if (!t.device.empty()) {
        // spidev0.0 (3 octets) : ..., or (2+1 octets) for two transfers
        line = t.device + " (";
        for (size_t i = 0; i < t.lengths.size(); ++i) {
            line += (i ? "+" : "") + std::to_string(t.lengths[i]);
        }
        if (t.transfers > t.lengths.size()) {
            line += "+..."; // more transfers than the line lists
        }
        // The singular needs exactly one transfer of one byte. Testing the count first also keeps
        // lengths[0] from being read when the list is empty, since addLength always stores the
        // first length.
        line += t.transfers == 1 && t.lengths[0] == 1 ? " octet) : " : " octets) : ";
    }
    line += t.chipSelect < 3 ? "CE" + std::to_string(t.chipSelect) : "aucun CE";
    line += " MOSI " + hexBytes(t.mosi, t.bytes) + " MISO " + hexBytes(t.miso, t.bytes);
    std::snprintf(b, sizeof b, " mode %u", t.mode);
    line += b;
    // The cast keeps the fraction: 250 MHz over 6 prints as "41.6667 MHz".
    line += ", " + withUnit(double(t.sourceHz) / t.divider, hz);
    // kCdivZero is shown as 0, though the frequency just before is computed with the stored
    // divider.
    line += std::string(" (") + t.dividerName + " "
        + std::to_string(t.divider == Spi0::kCdivZero ? 0 : t.divider) + ")";
    // Counted from all bytes clocked, not only those kept for the hex dump.
    line += ", " + std::to_string(t.bytes * 8) + " coups d'horloge en "
        + withUnit(double(t.clockNs), ns);
    // Tested before the event, which is left out of the line when nothing reached the wire.
    if (!t.reachedWire) {
        line += " ; rien sur le fil : GPIO";
        for (unsigned pin = 7; pin <= 11; ++pin) {
            if (t.pinsNotAlt0 & (1u << pin)) {
                line += " " + std::to_string(pin);
            }
        }
        line += " pas en ALT0";
    } else if (event.executed) {
        line += " ; " + describeEvent(event);
    } else {
        line += " ; CNA : non sélectionné";
    }
    return line;
}


} // namespace vboard
