// Command frames and operation trace shared by every driver.
#include <dacdrive/ILtc2600.h>

#include <iomanip>
#include <sstream>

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

// `number` in decimal at the end of `text`; locale-free, as std::to_string
// is, without the template data it would leave among the exports.
void appendDecimal(std::string& text, int number)
{
    long long rest = number;
    if (rest < 0) {
        text += '-';
        rest = -rest;
    }
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    while (count != 0) {
        text += digits[--count];
    }
}

// The three lines of the operation trace, each written whole and flushed.
void printTrace(const char* cmdName, const char* chLabel, const std::string& channel,
                const char* valueText)
{
    dacdrive_trace::printTraceLine(dacdrive_trace::privateStream() << "cmd : " << cmdName);
    dacdrive_trace::printTraceLine(dacdrive_trace::privateStream() << chLabel << channel);
    dacdrive_trace::printTraceLine(dacdrive_trace::privateStream() << "val : " << valueText);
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
    printTrace("WRITE_TO_INPUT_REGISTER_N", kChannelLabel, toString(n), toString(value).c_str());
    return sendFrame(frame) == 0 ? 0 : -1;
}

int ILtc2600::powerUpDacReg(dacID_t n)
{
    uint8_t frame[3] = {0, 0, 0};
    fillFrame(frame, dacCmd_t::UPDATE_DAC_REGISTER_N, n, 0);
    printTrace("UPDATE_DAC_REGISTER_N", kChannelLabel, toString(n), kDontCare);
    return sendFrame(frame) == 0 ? 0 : -1;
}

int ILtc2600::updateDacReg(dacID_t n, uint16_t value, bool shouldUpdateAll)
{
    uint8_t frame[3] = {0, 0, 0};
    const dacCmd_t cmd =
        shouldUpdateAll ? dacCmd_t::WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N : dacCmd_t::WRITE_TO_AND_UPDATE_N;
    fillFrame(frame, cmd, n, value);
    printTrace(shouldUpdateAll ? "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N" : "WRITE_TO_AND_UPDATE_N",
               kChannelLabel, toString(n), toString(value).c_str());
    return sendFrame(frame) == 0 ? 0 : -1;
}

int ILtc2600::powerDownDacReg(dacID_t n)
{
    uint8_t frame[3] = {0, 0, 0};
    fillFrame(frame, dacCmd_t::POWER_DOWN_N, n, 0);
    printTrace("POWER_DOWN_N", kPowerDownChannelLabel, toString(n), kDontCare);
    return sendFrame(frame) == 0 ? 0 : -1;
}

std::string ILtc2600::toString(dacID_t n)
{
    const int ch = static_cast<int>(n);
    if (ch == DAC_ALL) {
        return "All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)";
    }
    // Short enough to stay within the string itself, with no allocation.
    std::string text = "DAC ";
    text += static_cast<char>(65 + ch);
    text += " (pin ";
    appendDecimal(text, (ch / 4) * 10 + (ch % 4) + 2);
    text += ')';
    return text;
}

std::string ILtc2600::toString(uint16_t value)
{
    // The thread's reused stream, in the classic locale whatever the
    // program's global one: no digit grouping, a full stop as decimal
    // separator.
    std::ostringstream& text = dacdrive_trace::privateStream();
    text << value << " (";
    // showbase gives "0x" before every value but 0, which stays bare.
    text << std::showbase << std::hex << value << std::noshowbase << std::dec;
    text << ") -> ";
    const double volts = static_cast<double>(value) * 5.0 / 65535.0;
    text << std::left << std::setw(8) << std::setprecision(6) << volts << "V";
    return text.str();
}
