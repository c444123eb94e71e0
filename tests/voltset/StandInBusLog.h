// SPDX-License-Identifier: GPL-3.0-or-later
// What the stand-in bus logs (FAKEBUS_LOG) for the hardware driver, and
// the environment that drives it, for the tests of every program that runs
// on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace standin {

// The driver's set-up: init, spi_begin, chip select 0 active low, mode 0.
inline const std::string kSetUp = "bcm2835_init -> 1\n"
                                  "bcm2835_spi_begin -> 1\n"
                                  "bcm2835_spi_chipSelect cs=0\n"
                                  "bcm2835_spi_setChipSelectPolarity cs=0 active=0\n"
                                  "bcm2835_spi_setDataMode mode=0\n";

// The three bytes of a frame word, as the log prints them.
inline std::string hex3(uint32_t word)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x", (word >> 16) & 0xFF, (word >> 8) & 0xFF,
                  word & 0xFF);
    return text;
}

// One transfer of `frame`, read back as `readBack`.
inline std::string transfer(uint32_t frame, uint32_t readBack)
{
    char line[40];
    std::snprintf(line, sizeof line, "frame 0x%06x cs=0 bits=24\n", frame);
    return "bcm2835_spi_transfernb tx=" + hex3(frame) + " rx=" + hex3(readBack) + " len=3\n" + line;
}

// The bus's variables, defaults first so that nothing set outside the test
// leaks in, then `overrides` ("NAME=VALUE"), as entries for RunOptions::env.
inline std::vector<std::string> environment(const std::string& log, const std::vector<std::string>& overrides)
{
    std::map<std::string, std::string> vars = {
        {"FAKEBUS_MISO", "loopback"}, {"FAKEBUS_SPI_BEGIN", "ok"}, {"FAKEBUS_TIMES", "0"}, {"FAKEBUS_LOG", log}};
    for (const std::string& e : overrides) {
        vars[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    }
    std::vector<std::string> env;
    for (const auto& v : vars) {
        env.push_back(v.first + "=" + v.second);
    }
    return env;
}

} // namespace standin
