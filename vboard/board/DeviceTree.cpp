// SPDX-License-Identifier: GPL-3.0-or-later
// The two files of /proc/device-tree that the bcm2835 library reads, as
// each board has them.
#include <board/Board.h>

namespace vboard {

namespace {

// soc/ranges of a BCM2835 board: bus address 0x7e000000 maps to the ARM
// address of the peripheral block, for its whole size (big-endian cells).
std::string socRanges()
{
    constexpr uint32_t kBusBase = 0x7e000000;
    std::string cells;
    for (const uint32_t cell : {kBusBase, Board::kPeripheralBase, Board::kPeripheralSize}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            cells += static_cast<char>((cell >> shift) & 0xFF);
        }
    }
    return cells;
}

// compatible: the board, then its SoC, each ending in NUL.
std::string compatible(Soc soc)
{
    static const char kBcm2835[] = "raspberrypi,model-b\0brcm,bcm2835";
    static const char kBcm2712[] = "raspberrypi,5-model-b\0brcm,bcm2712";
    return soc == Soc::Bcm2712 ? std::string(kBcm2712, sizeof kBcm2712)
                               : std::string(kBcm2835, sizeof kBcm2835);
}

} // namespace

bool deviceTreeFile(Soc soc, const std::string& name, std::string& contents)
{
    if (name == "compatible") {
        contents = compatible(soc);
        return true;
    }
    // The Pi 5's tree names its bus soc@107c000000, and has no BCM2835 block.
    if (name == "soc/ranges" && soc == Soc::Bcm2835) {
        contents = socRanges();
        return true;
    }
    return false;
}

} // namespace vboard
