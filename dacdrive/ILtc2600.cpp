// SPDX-License-Identifier: GPL-3.0-or-later
// Command frames and operation trace shared by every driver.
#include <dacdrive/ILtc2600.h>

#include "TraceLine.h"

namespace {

const char* const kDontCare = "DON'T CARE";
const char* const kChannelLabel = " ch : ";
const char* const kPowerDownChannelLabel = "ch  : ";

// Byte 0: the code in the top four bits, the channel, not masked (callers
// pass 0-7 or 15 only), below; then the value, high byte first.
void fillFrame(uint8_t* frame, dacCmd_t cmd, dacID_t n, uint16_t value)
{
    frame[0] = static_cast<uint8_t>((static_cast<unsigned>(cmd) << 4) | static_cast<unsigned>(n));
    frame[1] = static_cast<uint8_t>(value >> 8);
    frame[2] = static_cast<uint8_t>(value & 0xFF);
}

// The three lines of the operation trace, each written whole and flushed;
// without `value`, the value line says it does not matter.
void printTrace(const char* cmdName, const char* chLabel, dacID_t n, const uint16_t* value)
{
    dacdrive_trace::Line().text("cmd : ").text(cmdName).print();
    dacdrive_trace::Line().text(chLabel).channel(static_cast<int32_t>(n)).print();
    dacdrive_trace::Line line;
    line.text("val : ");
    if (value != nullptr) {
        line.value(*value);
    } else {
        line.text(kDontCare);
    }
    line.print();
}

} // namespace

ILtc2600::ILtc2600() = default;

ILtc2600::ILtc2600(const ILtc2600&) = default;

ILtc2600::~ILtc2600() = default;

// Each operation fills its frame, prints the trace, then sends the frame:
// any non-zero result of the transport is a failure, -1.

int ILtc2600::writeInputReg(dacID_t n, uint16_t value)
{
    uint8_t frame[3] = {0, 0, 0};
    fillFrame(frame, dacCmd_t::WRITE_TO_INPUT_REGISTER_N, n, value);
    printTrace("WRITE_TO_INPUT_REGISTER_N", kChannelLabel, n, &value);
    return sendFrame(frame) == 0 ? 0 : -1;
}

int ILtc2600::powerUpDacReg(dacID_t n)
{
    uint8_t frame[3] = {0, 0, 0};
    fillFrame(frame, dacCmd_t::UPDATE_DAC_REGISTER_N, n, 0);
    printTrace("UPDATE_DAC_REGISTER_N", kChannelLabel, n, nullptr);
    return sendFrame(frame) == 0 ? 0 : -1;
}

int ILtc2600::updateDacReg(dacID_t n, uint16_t value, bool shouldUpdateAll)
{
    uint8_t frame[3] = {0, 0, 0};
    const dacCmd_t cmd =
        shouldUpdateAll ? dacCmd_t::WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N : dacCmd_t::WRITE_TO_AND_UPDATE_N;
    fillFrame(frame, cmd, n, value);
    printTrace(shouldUpdateAll ? "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N" : "WRITE_TO_AND_UPDATE_N",
               kChannelLabel, n, &value);
    return sendFrame(frame) == 0 ? 0 : -1;
}

int ILtc2600::powerDownDacReg(dacID_t n)
{
    uint8_t frame[3] = {0, 0, 0};
    fillFrame(frame, dacCmd_t::POWER_DOWN_N, n, 0);
    printTrace("POWER_DOWN_N", kPowerDownChannelLabel, n, nullptr);
    return sendFrame(frame) == 0 ? 0 : -1;
}

// The texts of the trace's channel and value lines, kept for the library's
// interface; the operations append them to their lines directly.
std::string ILtc2600::toString(dacID_t n)
{
    dacdrive_trace::Line text;
    text.channel(static_cast<int32_t>(n));
    return std::string(text.data(), text.size());
}

std::string ILtc2600::toString(uint16_t value)
{
    dacdrive_trace::Line text;
    text.value(value);
    return std::string(text.data(), text.size());
}
