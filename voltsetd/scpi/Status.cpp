// SPDX-License-Identifier: GPL-3.0-or-later
// Error texts, the error queue and the status registers: see Status.h.
#include "Status.h"

#include "Ascii.h"

namespace scpi {

std::string_view errorText(int code)
{
    switch (code) {
    case kNoError:
        return "No error";
    case kInvalidCharacter:
        return "Invalid character";
    case kSyntaxError:
        return "Syntax error";
    case kDataTypeError:
        return "Data type error";
    case kParameterNotAllowed:
        return "Parameter not allowed";
    case kMissingParameter:
        return "Missing parameter";
    case kUndefinedHeader:
        return "Undefined header";
    case kHeaderSuffixOutOfRange:
        return "Header suffix out of range";
    case kInvalidSuffix:
        return "Invalid suffix";
    case kCommandProtected:
        return "Command protected";
    case kDataOutOfRange:
        return "Data out of range";
    case kIllegalParameterValue:
        return "Illegal parameter value";
    case kHardwareError:
        return "Hardware error";
    case kQueueOverflow:
        return "Queue overflow";
    case kInputBufferOverrun:
        return "Input buffer overrun";
    default:
        return "";
    }
}

uint8_t esrBitFor(int code)
{
    if (code <= -100 && code >= -199) {
        return kEsrCommandError;
    }
    if (code <= -200 && code >= -299) {
        return kEsrExecutionError;
    }
    if (code <= -300 && code >= -399) {
        return kEsrDeviceError;
    }
    if (code <= -400 && code >= -499) {
        return kEsrQueryError;
    }
    return 0;
}

namespace {

// The text of a queue entry. A detail may come from the driver or echo
// what the client sent: it is kept to one line of printable ASCII (a line
// end at its end dropped, a tab made a space), with a double quote doubled, since the reply
// quotes the whole text.
std::string entryText(const Fault& fault)
{
    constexpr size_t kMaxDetail = 120;
    std::string text(errorText(fault.code));
    std::string_view detail = fault.detail;
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
        detail.remove_suffix(1);
    }
    if (detail.empty()) {
        return text;
    }
    text += "; ";
    size_t kept = 0;
    for (const char c : detail) {
        if (kept++ == kMaxDetail) {
            text += "...";
            break;
        }
        if (c == '\t') {
            text += ' ';
        } else if (!isPrintable(c)) {
            text += '?';
        } else {
            text += c;
            if (c == '"') {
                text += '"';
            }
        }
    }
    return text;
}

} // namespace

void queueError(Connection& client, const Fault& fault)
{
    client.esr = static_cast<uint8_t>(client.esr | esrBitFor(fault.code));
    if (client.errors.size() < kErrorQueueDepth) {
        client.errors.push_back({fault.code, entryText(fault)});
        return;
    }
    // Full: the oldest entries stay, the newest says some were lost.
    Connection::Error& last = client.errors.back();
    if (last.code != kQueueOverflow) {
        last = {kQueueOverflow, std::string(errorText(kQueueOverflow))};
    }
    client.esr = static_cast<uint8_t>(client.esr | esrBitFor(kQueueOverflow));
}

std::string nextErrorReply(Connection& client)
{
    if (client.errors.empty()) {
        return "0,\"No error\"";
    }
    const Connection::Error e = client.errors.front();
    client.errors.pop_front();
    return std::to_string(e.code) + ",\"" + e.text + "\"";
}

uint8_t statusByte(const Connection& client)
{
    uint8_t stb = 0;
    if (!client.errors.empty()) {
        stb |= kStbErrorQueue;
    }
    if ((client.esr & client.ese) != 0) {
        stb |= kStbEventSummary;
    }
    if ((stb & client.sre & ~kStbMasterSummary) != 0) {
        stb |= kStbMasterSummary;
    }
    return stb;
}

} // namespace scpi
