// SPDX-License-Identifier: GPL-3.0-or-later
// A connection's IEEE 488.2 status: the SCPI error codes and their standard
// texts, the error queue with its overflow rule, and the bits of the event
// status register and the status byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Engine.h"

namespace scpi {

/// The errors the engine reports (SCPI-99 codes).
enum ErrorCode : int {
    kNoError = 0,
    kInvalidCharacter = -101,
    kSyntaxError = -102,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kUndefinedHeader = -113,
    kHeaderSuffixOutOfRange = -114,
    kInvalidSuffix = -131,
    kCommandProtected = -203,
    kDataOutOfRange = -222,
    kIllegalParameterValue = -224,
    kHardwareError = -240,
    kQueueOverflow = -350,
    kInputBufferOverrun = -363,
};

/// What went wrong in one message unit: a code and an optional detail,
/// which the queue appends to the standard text after "; ".
struct Fault {
    int code = kNoError;
    std::string detail;

    explicit operator bool() const { return code != kNoError; }
};

/// The standard text of a code ("Data out of range"), "" for an unknown one.
std::string_view errorText(int code);

/// Event status register bits.
constexpr uint8_t kEsrOperationComplete = 0x01; // *OPC
constexpr uint8_t kEsrQueryError = 0x04;        // -400 to -499
constexpr uint8_t kEsrDeviceError = 0x08;       // -300 to -399
constexpr uint8_t kEsrExecutionError = 0x10;    // -200 to -299
constexpr uint8_t kEsrCommandError = 0x20;      // -100 to -199

/// The event status bit an error sets. -350 (queue overflow) and -363
/// (input buffer overrun) are in the -300 device-specific class, so both
/// set the device-dependent error bit.
uint8_t esrBitFor(int code);

/// The queue's depth: on overflow its newest entry becomes -350.
constexpr size_t kErrorQueueDepth = 16;

/// Queues `fault` on `client` and sets its event status bit.
void queueError(Connection& client, const Fault& fault);

/// Takes the oldest error off the queue as the SYSTem:ERRor? reply,
/// `-222,"Data out of range"`, or `0,"No error"`.
std::string nextErrorReply(Connection& client);

/// Status byte bits.
constexpr uint8_t kStbErrorQueue = 0x04;       // the error queue is not empty
constexpr uint8_t kStbEventSummary = 0x20;     // ESR & ESE is not zero
constexpr uint8_t kStbMasterSummary = 0x40;    // another bit enabled by *SRE

/// The status byte as *STB? reads it.
uint8_t statusByte(const Connection& client);

} // namespace scpi
