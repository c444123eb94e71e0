// SPDX-License-Identifier: GPL-3.0-or-later
// Telling the board's SoC from the device tree's compatible list, as the
// SPI0 driver does before it maps anything: whole NUL-separated entries only.
#include "SocCompatible.h"

#include <testsupport/Process.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Feeds hand-built compatible lists to socWithoutSpi0() and checks which entry, if any, it
// reports, then checks that readCompatible() returns a file's bytes unchanged. The lists contain
// NUL bytes, so they travel as std::string with an explicit length; list() builds the usual form,
// in which each entry ends in a NUL. A null result means that the list names no SoC from the
// driver's table of unknown ones.
struct SocRow {
    std::string name;
    std::string compatible; // bytes as the file holds them
    const char* soc;        // the expected compatible name, nullptr for none
};

std::ostream& operator<<(std::ostream& os, const SocRow& row)
{
    return os << row.name;
}

// {"brcm,", "bcm2712"} becomes "brcm,\0bcm2712\0", whose NUL keeps the two halves from matching as
// one name.
std::string list(std::initializer_list<const char*> entries)
{
    std::string bytes;
    for (const char* e : entries) {
        bytes += e;
        bytes += '\0';
    }
    return bytes;
}

class SocWithoutSpi0 : public ::testing::TestWithParam<SocRow> {};

// The rows place the name first, last and without a final NUL, then vary it by one character, by
// case and by a prefix. In the row without a NUL, the length 34 is 21 characters, a NUL and 12
// characters.
TEST_P(SocWithoutSpi0, MatchesWholeEntriesOnly)
{
    const SocRow& row = GetParam();
    const dacdrive_soc::UnknownSoc* soc = dacdrive_soc::socWithoutSpi0(row.compatible);
    if (row.soc == nullptr) {
        // The streamed message is evaluated only on failure, when `soc` is not null, so a passing
        // row never dereferences it.
        EXPECT_EQ(soc, nullptr) << soc->compatible;
    } else {
        ASSERT_NE(soc, nullptr);
        EXPECT_STREQ(soc->compatible, row.soc);
        EXPECT_STREQ(soc->label, "BCM2712 (Raspberry Pi 5)");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, SocWithoutSpi0, ::testing::Values(
    SocRow{"pi5", list({"raspberrypi,5-model-b", "brcm,bcm2712"}), "brcm,bcm2712"},
    SocRow{"pi500", list({"raspberrypi,500", "brcm,bcm2712"}), "brcm,bcm2712"},
    SocRow{"cm5_first_entry", list({"brcm,bcm2712", "raspberrypi,5-compute-module"}), "brcm,bcm2712"},
    SocRow{"last_entry_without_nul", std::string("raspberrypi,5-model-b\0brcm,bcm2712", 34), "brcm,bcm2712"},
    SocRow{"pi4", list({"raspberrypi,4-model-b", "brcm,bcm2711"}), nullptr},
    SocRow{"pi3", list({"raspberrypi,3-model-b", "brcm,bcm2837"}), nullptr},
    SocRow{"pi1", list({"raspberrypi,model-b", "brcm,bcm2835"}), nullptr},
    SocRow{"longer_name", list({"brcm,bcm27120"}), nullptr},
    SocRow{"shorter_name", list({"brcm,bcm271"}), nullptr},
    SocRow{"inside_an_entry", list({"xbrcm,bcm2712"}), nullptr},
    SocRow{"across_two_entries", list({"brcm,", "bcm2712"}), nullptr},
    SocRow{"upper_case", list({"BRCM,BCM2712"}), nullptr},
    SocRow{"empty_entries", std::string("\0\0", 2), nullptr},
    SocRow{"no_device_tree", "", nullptr}),
    [](const ::testing::TestParamInfo<SocRow>& info) { return info.param.name; });
// clang-format on

TEST(ReadCompatible, ReadsTheWholeListWithItsNulsAndNothingWithoutAFile)
{
    testsupport::TempDir dir("compatible");
    ASSERT_TRUE(dir.ok());
    const std::string bytes = list({"raspberrypi,5-model-b", "brcm,bcm2712"});
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the read below.
    std::ofstream(dir.file("compatible"), std::ios::binary) << bytes;
    EXPECT_EQ(dacdrive_soc::readCompatible(dir.file("compatible").c_str()), bytes);
    // A missing file yields an empty list, which socWithoutSpi0() treats as no match.
    EXPECT_EQ(dacdrive_soc::readCompatible(dir.file("missing").c_str()), "");
}

} // namespace
