// Command frames and operation trace shared by every driver.
#include <dacdrive/ILtc2600.h>

#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

namespace {

const char* const kDontCare = "DON'T CARE";
const char* const kChannelLabel = " ch : ";
const char* const kPowerDownChannelLabel = "ch  : ";

} // namespace

std::ostringstream& ILtc2600::privateStream()
{
    // One per thread, imbued once: building a stream and giving it a
    // locale costs more than what it then formats. Each use starts from an
    // empty text and the default format.
    // Opened for reading too, so that a line can be copied out of its
    // buffer without a string in between.
    thread_local std::ostringstream stream = [] {
        std::ostringstream s(std::ios_base::in | std::ios_base::out);
        s.imbue(std::locale::classic());
        return s;
    }();
    stream.str(std::string());
    stream.clear();
    stream.flags(std::ios_base::skipws | std::ios_base::dec);
    stream.width(0);
    stream.precision(6);
    stream.fill(' ');
    return stream;
}

ILtc2600::ILtc2600() = default;

ILtc2600::ILtc2600(const ILtc2600&) = default;

ILtc2600::~ILtc2600() = default;

int ILtc2600::writeInputReg(dacID_t n, uint16_t value)
{
    return traceAndSend(dacCmd_t::WRITE_TO_INPUT_REGISTER_N, "WRITE_TO_INPUT_REGISTER_N",
                        kChannelLabel, n, value, true);
}

int ILtc2600::powerUpDacReg(dacID_t n)
{
    return traceAndSend(dacCmd_t::UPDATE_DAC_REGISTER_N, "UPDATE_DAC_REGISTER_N",
                        kChannelLabel, n, 0, false);
}

int ILtc2600::updateDacReg(dacID_t n, uint16_t value, bool shouldUpdateAll)
{
    if (shouldUpdateAll) {
        return traceAndSend(dacCmd_t::WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N,
                            "WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N", kChannelLabel, n, value,
                            true);
    }
    return traceAndSend(dacCmd_t::WRITE_TO_AND_UPDATE_N, "WRITE_TO_AND_UPDATE_N", kChannelLabel,
                        n, value, true);
}

int ILtc2600::powerDownDacReg(dacID_t n)
{
    return traceAndSend(dacCmd_t::POWER_DOWN_N, "POWER_DOWN_N", kPowerDownChannelLabel, n, 0,
                        false);
}

int ILtc2600::traceAndSend(dacCmd_t cmd, const char* cmdName, const char* chLabel, dacID_t n,
                           uint16_t value, bool showValue)
{
    uint8_t frame[3] = {0, 0, 0};
    int ret = -1;

    // The channel is not masked: callers pass 0-7 or 15 only.
    frame[0] = static_cast<uint8_t>((static_cast<unsigned>(cmd) << 4) | static_cast<unsigned>(n));
    frame[1] = static_cast<uint8_t>(value >> 8);
    frame[2] = static_cast<uint8_t>(value & 0xFF);

    printTraceLine(privateStream() << "cmd : " << cmdName);
    std::ostream& channel = privateStream() << chLabel;
    putChannel(channel, n);
    printTraceLine(channel);
    std::ostream& val = privateStream() << "val : ";
    if (showValue) {
        putValue(val, value);
    } else {
        val << kDontCare;
    }
    printTraceLine(val);

    if (sendFrame(frame) == 0) {
        ret = 0;
    }
    return ret;
}

void ILtc2600::printTraceLine(std::ostream& line)
{
    // The line goes out whole and is flushed, as std::endl would.
    line << '\n';
    std::cout << line.rdbuf();
    std::cout.flush();
}

void ILtc2600::putChannel(std::ostream& text, dacID_t n)
{
    const int ch = static_cast<int>(n);
    if (ch == DAC_ALL) {
        text << "All DACs (pins : 2, 3, 4, 5, 12, 13, 14, 15)";
        return;
    }
    text << "DAC " << static_cast<char>(65 + ch) << " (pin " << (ch / 4) * 10 + (ch % 4) + 2
         << ")";
}

void ILtc2600::putValue(std::ostream& text, uint16_t value)
{
    // The stream is in the classic locale whatever the program's global
    // one: no digit grouping, a full stop as decimal separator.
    text << value << " (";
    // showbase gives "0x" before every value but 0, which stays bare.
    text << std::showbase << std::hex << value << std::noshowbase << std::dec;
    text << ") -> ";
    const double volts = static_cast<double>(value) * 5.0 / 65535.0;
    text << std::left << std::setw(8) << std::setprecision(6) << volts << "V";
}
