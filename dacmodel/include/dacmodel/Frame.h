// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's command frame, the one definition of its layout. On the
// wire it is three bytes, sent in this order:
//   byte 0      command code in bits 7-4, channel address in bits 3-0
//   bytes 1-2   16-bit value, high byte first
// The simulator link carries it as one frame word, byte 0 in bits 23-16:
//   bits 31-24  zero
//   bits 23-20  command code
//   bits 19-16  channel address (0-7 one channel, 15 all, 8-14 none)
//   bits 15-0   16-bit value
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace dacmodel {

constexpr unsigned kChannelCount = 8;
constexpr uint8_t kAddressAll = 15;
constexpr uint8_t kAllChannelsMask = 0xFF;

/// Command codes the converter implements. Codes 5-15 do nothing.
enum class Command : uint8_t {
    WriteInput = 0,          // WRITE_TO_INPUT_REGISTER_N
    UpdateDac = 1,           // UPDATE_DAC_REGISTER_N
    WriteInputUpdateAll = 2, // WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N
    WriteAndUpdate = 3,      // WRITE_TO_AND_UPDATE_N
    PowerDown = 4            // POWER_DOWN_N
};

/// The fields of a frame word, whatever its high byte holds.
struct Frame {
    uint8_t command = 0; // 0-15
    uint8_t address = 0; // 0-15
    uint16_t value = 0;
};

/// True when bits 31-24 are all zero, as every valid frame has them.
constexpr bool highByteClear(uint32_t word) { return (word & 0xFF000000u) == 0; }

constexpr Frame decodeFrame(uint32_t word)
{
    Frame f;
    f.command = static_cast<uint8_t>((word >> 20) & 0x0Fu);
    f.address = static_cast<uint8_t>((word >> 16) & 0x0Fu);
    f.value = static_cast<uint16_t>(word & 0xFFFFu);
    return f;
}

/// The three bytes of a frame. Neither the code nor the address is cut to
/// its four bits: the drivers pass codes 0-4 and addresses 0-7 or 15, and
/// byte 0 of any other address is what `code << 4 | address` leaves in
/// eight bits, as the driver has always sent it.
using FrameBytes = std::array<uint8_t, 3>;

constexpr FrameBytes frameBytes(unsigned command, unsigned address, uint16_t value)
{
    return {static_cast<uint8_t>((command << 4) | address), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value & 0xFFu)};
}

/// The frame word of three frame bytes.
constexpr uint32_t frameWord(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 16) | (static_cast<uint32_t>(bytes[1]) << 8)
        | static_cast<uint32_t>(bytes[2]);
}

/// The frame word of a command; the code and the address are cut to their
/// four bits.
constexpr uint32_t encodeFrame(uint8_t command, uint8_t address, uint16_t value)
{
    return frameWord(frameBytes(command & 0x0Fu, address & 0x0Fu, value).data());
}

/// Channels an address selects, bit i for channel i (A = bit 0).
constexpr uint8_t addressMask(uint8_t address)
{
    if (address < kChannelCount) {
        return static_cast<uint8_t>(1u << address);
    }
    return address == kAddressAll ? kAllChannelsMask : 0;
}

/// True for the codes 0-4 the converter implements.
constexpr bool isKnownCommand(uint8_t command) { return command <= 4; }

/// False for the codes whose data bits the converter ignores: updating the
/// DAC register and powering down.
constexpr bool carriesValue(uint8_t command)
{
    return command != static_cast<uint8_t>(Command::UpdateDac)
        && command != static_cast<uint8_t>(Command::PowerDown);
}

/// The driver's name of a command code, or nullptr for the unused codes.
const char* commandName(uint8_t command);

/// 'A' to 'H' for channel indexes 0-7.
constexpr char channelName(unsigned index) { return static_cast<char>('A' + index); }

/// What an address selects, in the programs' messages: "voie A" to
/// "voie H", "toutes les voies", or "adresse N (aucune voie)".
std::string channelWords(uint8_t address);

} // namespace dacmodel
