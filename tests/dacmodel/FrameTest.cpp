// SPDX-License-Identifier: GPL-3.0-or-later
// The frame's one encoder against its one decoder: the bytes the drivers
// send, the word the simulator link carries, and the fields the model
// reads back, over every code, every address and a table of values.
#include <dacmodel/Frame.h>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

const uint16_t kValues[] = {0x0000, 0x0001, 0x00FF, 0x0100, 0x1234, 0x8000, 0xCDEF, 0xFFFF};

TEST(FrameTest, EveryCodeAndAddressComesBackFromBytesAndWord)
{
    for (unsigned command = 0; command < 16; ++command) {
        for (unsigned address = 0; address < 16; ++address) {
            for (uint16_t value : kValues) {
                SCOPED_TRACE(testing::Message() << "code " << command << ", address " << address << ", value "
                                                << value);
                const dacmodel::FrameBytes bytes = dacmodel::frameBytes(command, address, value);
                EXPECT_EQ(bytes[0], command << 4 | address);
                EXPECT_EQ(bytes[1], value >> 8);
                EXPECT_EQ(bytes[2], value & 0xFF);

                const uint32_t word = dacmodel::frameWord(bytes.data());
                EXPECT_TRUE(dacmodel::highByteClear(word));
                EXPECT_EQ(word, dacmodel::encodeFrame(static_cast<uint8_t>(command), static_cast<uint8_t>(address),
                                                      value));
                const dacmodel::Frame f = dacmodel::decodeFrame(word);
                EXPECT_EQ(f.command, command);
                EXPECT_EQ(f.address, address);
                EXPECT_EQ(f.value, value);
            }
        }
    }
}

// The drivers pass any channel number a caller gives: byte 0 is what
// code << 4 | address leaves in eight bits, while the word of a command
// cuts both to their four bits.
TEST(FrameTest, AddressesBeyondFourBitsAsTheDriversSendThem)
{
    const struct {
        unsigned command;
        unsigned address;
        uint8_t byte0;
        uint32_t word;
    } rows[] = {
        {0, 16, 0x10, 0x000000},       {3, 0x25, 0x35, 0x350000},      {1, 16, 0x10, 0x100000},
        {4, 0xFFFFFFFFu, 0xFF, 0x4F0000}, {2, 0x7F, 0x7F, 0x2F0000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "code " << row.command << ", address " << row.address);
        EXPECT_EQ(dacmodel::frameBytes(row.command, row.address, 0)[0], row.byte0);
        EXPECT_EQ(dacmodel::encodeFrame(static_cast<uint8_t>(row.command), static_cast<uint8_t>(row.address), 0),
                  row.word);
    }
}

} // namespace
