// SPDX-License-Identifier: GPL-3.0-or-later
// Which SoC the board's device tree names: the entries of
// /proc/device-tree/compatible, NUL-separated strings, most specific first.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace dacdrive_soc {

constexpr const char* kCompatiblePath = "/proc/device-tree/compatible";

// True when one whole entry of the NUL-separated list `data` (`size`
// bytes, the last entry with or without its NUL) is `name`.
inline bool compatibleNames(const char* data, size_t size, const char* name)
{
    const size_t want = std::strlen(name);
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && data[end] != '\0') {
            ++end;
        }
        if (end - start == want && std::memcmp(data + start, name, want) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The whole compatible list at `path`; "" when it cannot be read (no
// device tree, as on most PCs).
inline std::string readCompatible(const char* path = kCompatiblePath)
{
    std::string text;
    FILE* file = std::fopen(path, "re");
    if (file == nullptr) {
        return text;
    }
    char chunk[256];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() < 65536) {
        text.append(chunk, n);
    }
    std::fclose(file);
    return text;
}

struct UnknownSoc {
    const char* compatible; // the device tree's name for it
    const char* label;      // what the messages call it
};

// The SoC whose peripherals the bcm2835 library does not know, or nullptr
// for every other board: the BCM2712 of the Raspberry Pi 5, whose SPI
// controllers sit in the RP1, behind PCIe.
inline const UnknownSoc* socWithoutSpi0(const std::string& compatible)
{
    static const UnknownSoc kUnknownToLibrary[] = {
        {"brcm,bcm2712", "BCM2712 (Raspberry Pi 5)"},
    };
    for (const UnknownSoc& soc : kUnknownToLibrary) {
        if (compatibleNames(compatible.data(), compatible.size(), soc.compatible)) {
            return &soc;
        }
    }
    return nullptr;
}

} // namespace dacdrive_soc
