// SPDX-License-Identifier: GPL-3.0-or-later
// Command frames and operation trace shared by every driver.
#include <dacdrive/ILtc2600.h>

#include <dacmodel/Frame.h>

#include "TraceLine.h"

namespace {

// The interface's codes are the model's.
static_assert(static_cast<int>(dacCmd_t::WRITE_TO_INPUT_REGISTER_N) == static_cast<int>(dacmodel::Command::WriteInput)
              && static_cast<int>(dacCmd_t::UPDATE_DAC_REGISTER_N) == static_cast<int>(dacmodel::Command::UpdateDac)
              && static_cast<int>(dacCmd_t::WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N)
                  == static_cast<int>(dacmodel::Command::WriteInputUpdateAll)
              && static_cast<int>(dacCmd_t::WRITE_TO_AND_UPDATE_N) == static_cast<int>(dacmodel::Command::WriteAndUpdate)
              && static_cast<int>(dacCmd_t::POWER_DOWN_N) == static_cast<int>(dacmodel::Command::PowerDown),
              "command codes");

const char* const kDontCare = "DON'T CARE";
const char* const kChannelLabel = " ch : ";
const char* const kPowerDownChannelLabel = "ch  : ";

// The three lines of the operation trace, each written whole and flushed;
// without `value`, the value line says it does not matter.
void printTrace(dacCmd_t cmd, const char* chLabel, dacID_t n, const uint16_t* value)
{
    dacdrive_trace::Line().text("cmd : ").text(dacmodel::commandName(static_cast<uint8_t>(cmd))).print();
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

// The frame of `cmd` on channel `n`, its trace printed; without `value`,
// the frame's value is 0.
dacmodel::FrameBytes tracedFrame(dacCmd_t cmd, const char* chLabel, dacID_t n, const uint16_t* value)
{
    printTrace(cmd, chLabel, n, value);
    return dacmodel::frameBytes(static_cast<unsigned>(cmd), static_cast<unsigned>(n), value != nullptr ? *value : 0);
}

} // namespace

ILtc2600::ILtc2600() = default;

ILtc2600::ILtc2600(const ILtc2600&) = default;

ILtc2600::~ILtc2600() = default;

// Each operation prints its trace, then sends its frame:
// any non-zero result of the transport is a failure, -1.

int ILtc2600::writeInputReg(dacID_t n, uint16_t value)
{
    dacmodel::FrameBytes frame = tracedFrame(dacCmd_t::WRITE_TO_INPUT_REGISTER_N, kChannelLabel, n, &value);
    return sendFrame(frame.data()) == 0 ? 0 : -1;
}

int ILtc2600::powerUpDacReg(dacID_t n)
{
    dacmodel::FrameBytes frame = tracedFrame(dacCmd_t::UPDATE_DAC_REGISTER_N, kChannelLabel, n, nullptr);
    return sendFrame(frame.data()) == 0 ? 0 : -1;
}

int ILtc2600::updateDacReg(dacID_t n, uint16_t value, bool shouldUpdateAll)
{
    const dacCmd_t cmd =
        shouldUpdateAll ? dacCmd_t::WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N : dacCmd_t::WRITE_TO_AND_UPDATE_N;
    dacmodel::FrameBytes frame = tracedFrame(cmd, kChannelLabel, n, &value);
    return sendFrame(frame.data()) == 0 ? 0 : -1;
}

int ILtc2600::powerDownDacReg(dacID_t n)
{
    dacmodel::FrameBytes frame = tracedFrame(dacCmd_t::POWER_DOWN_N, kPowerDownChannelLabel, n, nullptr);
    return sendFrame(frame.data()) == 0 ? 0 : -1;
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
