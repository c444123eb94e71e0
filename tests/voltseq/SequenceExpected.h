// SPDX-License-Identifier: GPL-3.0-or-later
// What voltseq prints and sends for a list of commands, spelled out for the
// tests from the shared voltset expectations: each command's trace, its
// frame word, and the summary lines.
#pragma once

#include "Expected.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace voltseq_expected {

struct Cmd {
    int code;
    int channel;
    unsigned data = 0;

    uint32_t word() const
    {
        return static_cast<uint32_t>(code) << 20 | static_cast<uint32_t>(channel) << 16
            | (code == 1 || code == 4 ? 0 : data);
    }
};

/// The value text of the trace: "32768 (0x8000) -> 2.50004 V".
inline std::string valueText(unsigned data)
{
    char text[64];
    std::snprintf(text, sizeof text, "%u (%#x) -> %-8.6gV", data, data, data * 5.0 / 65535.0);
    return text;
}

inline std::string trace(const Cmd& c)
{
    return voltset_expected::trace(c.code, c.channel, valueText(c.data));
}

/// Everything voltseq -s prints on standard output for `cmds`.
inline std::string simulatorOutput(const std::vector<Cmd>& cmds, int pid)
{
    std::string out;
    for (const Cmd& c : cmds) {
        out += trace(c) + voltset_expected::sendLine(c.word(), pid);
    }
    return out;
}

inline std::string busOutput(const std::vector<Cmd>& cmds)
{
    std::string out;
    for (const Cmd& c : cmds) {
        out += trace(c);
    }
    return out;
}

inline std::string summary(uint64_t sent, uint64_t failed = 0, bool stopped = false)
{
    return std::string("voltseq: ") + (stopped ? "arrêt avant la fin ; " : "")
        + "commandes envoyées : " + std::to_string(sent) + ", en échec : " + std::to_string(failed)
        + "\n";
}

// The summary of a run on SPI0 or the SPI device, where the read-backs
// that differ are counted apart from the frames that never left.
inline std::string busSummary(uint64_t sent, uint64_t differing = 0, bool stopped = false, uint64_t failed = 0)
{
    return std::string("voltseq: ") + (stopped ? "arrêt avant la fin ; " : "") + "commandes envoyées : "
        + std::to_string(sent) + ", relectures différentes : " + std::to_string(differing)
        + ", en échec : " + std::to_string(failed) + "\n";
}

inline bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out.good();
}

} // namespace voltseq_expected
