// SPDX-License-Identifier: GPL-3.0-or-later
// Abstract driver of one LTC2600 eight-channel, 16-bit DAC: the channel and
// command enumerations, the encoding of each converter command into its
// 3-byte command frame, and the three-line operation trace. How a frame
// leaves the process is up to each concrete driver's sendFrame().
#pragma once

#include <cstdint>
#include <string>

#include <dacdrive/Export.h>

/// Channel address. Channels G and H (6 and 7) have no enumerator; callers
/// convert the plain numbers. DAC_ALL addresses all eight channels.
enum dacID_t {
    DAC_A = 0,
    DAC_B = 1,
    DAC_C = 2,
    DAC_D = 3,
    DAC_E = 4,
    DAC_F = 5,
    DAC_ALL = 15
};

/// Converter command codes; the names are what the trace prints.
enum class dacCmd_t {
    WRITE_TO_INPUT_REGISTER_N = 0,
    UPDATE_DAC_REGISTER_N = 1,
    WRITE_TO_INPUT_REGISTER_N_UPDATE_ALL_N = 2,
    WRITE_TO_AND_UPDATE_N = 3,
    POWER_DOWN_N = 4
};

/// The driver interface. Each public operation builds one command frame
/// (byte 0: code << 4 | channel, bytes 1-2: value, high byte first), prints
/// its trace on standard output and hands the frame to sendFrame(). It
/// returns 0 when sendFrame() returned 0 and -1 otherwise.
class DACDRIVE_EXPORT ILtc2600 {
public:
    ILtc2600();
    ILtc2600(const ILtc2600& orig);
    virtual ~ILtc2600();

    /// Writes `value` into the input register of channel `n`.
    int writeInputReg(dacID_t n, uint16_t value);
    /// Updates the DAC register of channel `n` from its input register,
    /// powering the channel up.
    int powerUpDacReg(dacID_t n);
    /// Writes `value` to channel `n` and updates it, or, with
    /// `shouldUpdateAll`, writes its input register and updates all channels.
    int updateDacReg(dacID_t n, uint16_t value, bool shouldUpdateAll);
    /// Powers channel `n` down.
    int powerDownDacReg(dacID_t n);

private:
    /// Transport of one 3-byte frame; `theData` is valid only during the
    /// call. Returns 0 when the frame was delivered, non-zero otherwise.
    virtual int sendFrame(uint8_t* theData) = 0;

    // The trace's texts, each a new string: the channel's ("DAC A (pin
    // 2)") and the value's ("32768 (0x8000) -> 2.50004 V").
    std::string toString(dacID_t n);
    std::string toString(uint16_t value);
};
