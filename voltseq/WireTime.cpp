// SPDX-License-Identifier: GPL-3.0-or-later
// Wire time of one frame against the --rate period.
#include "WireTime.h"

#include <common/SpeedOption.h>

#include <cinttypes>
#include <cstdio>

namespace voltseq {

namespace {

constexpr uint64_t kBitsPerFrame = 24;
constexpr uint64_t kNsPerCoreCycle = 1000000000ULL / kSpi0CoreClockHz; // 4

// "1.234 ms", to the nearest microsecond.
std::string milliseconds(uint64_t ns)
{
    const uint64_t us = (ns + 500) / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64 " ms", us / 1000, us % 1000);
    return text;
}

// A rate in millihertz as the user writes it: "1000", "0.5".
std::string hertz(uint64_t milliHz)
{
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64, milliHz / 1000);
    std::string s = text;
    if (milliHz % 1000 != 0) {
        std::snprintf(text, sizeof text, ".%03" PRIu64, milliHz % 1000);
        std::string decimals = text;
        while (decimals.back() == '0') {
            decimals.pop_back();
        }
        s += decimals;
    }
    return s;
}

// The clock asked of the SPI device.
uint32_t deviceSpeedHz(const Options& options)
{
    return options.speedHz != 0 ? options.speedHz : dacdrive_common::kDefaultSpeedHz;
}

} // namespace

uint32_t spi0Divider(uint32_t speedHz)
{
    if (speedHz == 0) {
        return kSpi0ResetDivider;
    }
    uint64_t divider = (static_cast<uint64_t>(kSpi0CoreClockHz) + speedHz - 1) / speedHz;
    divider += divider % 2;
    if (divider < 2) {
        divider = 2;
    }
    if (divider > kSpi0ResetDivider) {
        divider = kSpi0ResetDivider;
    }
    return static_cast<uint32_t>(divider);
}

uint64_t frameWireNs(const Options& options)
{
    if (options.simulator || options.dryRun) {
        return 0;
    }
    if (!options.device.empty()) {
        const uint64_t hz = deviceSpeedHz(options);
        return (kBitsPerFrame * 1000000000ULL + hz - 1) / hz;
    }
    return kBitsPerFrame * spi0Divider(options.speedHz) * kNsPerCoreCycle;
}

std::string rateTooFastMessage(const Options& options)
{
    const uint64_t wireNs = frameWireNs(options);
    if (options.rateMilliHz == 0 || wireNs == 0) {
        return "";
    }
    // Late when 24 / clock > 1 / rate. On SPI0 the wire time is a whole
    // number of nanoseconds, so wireNs x rateMilliHz > 1e12 is exactly
    // wireNs > floor(1e12 / rateMilliHz); for the SPI device, exactly
    // 24 x rateMilliHz > 1000 x speed. No product can overflow.
    const uint64_t periodNs = 1000000000000ULL / options.rateMilliHz;
    const bool late = options.device.empty()
        ? wireNs > periodNs
        : kBitsPerFrame * options.rateMilliHz > 1000ULL * deviceSpeedHz(options);
    if (!late) {
        return "";
    }
    std::string clock;
    if (!options.device.empty()) {
        clock = std::to_string(deviceSpeedHz(options)) + " Hz sur " + options.device;
    } else {
        // 250 MHz over the divider, to the millihertz.
        const uint64_t milliHz =
            static_cast<uint64_t>(kSpi0CoreClockHz) * 1000 / spi0Divider(options.speedHz);
        char text[48];
        std::snprintf(text, sizeof text, "%" PRIu64 ".%03" PRIu64 " Hz sur SPI0", milliHz / 1000,
                      milliHz % 1000);
        clock = text;
        if (options.speedHz == 0) {
            // Nothing writes the divider back after a run with --speed:
            // without one, the boot value is only a guess.
            clock += ", en supposant le diviseur du démarrage, 65536, faute de --speed";
        }
    }
    return "--rate " + hertz(options.rateMilliHz) + " trop rapide pour le fil : une trame y dure "
        + milliseconds(wireNs) + " (24 coups d'horloge à " + clock + "), la période "
        + milliseconds(periodNs) + " ; chaque commande prendra du retard";
}

} // namespace voltseq
