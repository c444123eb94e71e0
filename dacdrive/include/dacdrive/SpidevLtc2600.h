// SPDX-License-Identifier: GPL-3.0-or-later
// Hardware driver through the kernel's SPI device (spidev): each command
// frame goes out as one 3-byte transfer of one SPI message, at a clock set
// per transfer. Works on every board whose kernel has the device, without
// root once the user may open it.
#pragma once

#include <cstdint>

#include <dacdrive/Export.h>
#include <dacdrive/ILtc2600.h>

/// spidev driver. The constructor opens `device` (such as /dev/spidev0.0,
/// chip select CE0 of SPI0) read-write and close-on-exec, sets SPI mode 0
/// and 8 bits per word, and reads the mode back. It leaves the device's own
/// maximum speed alone (other users share it): `speedHz` goes into every
/// transfer instead. When the device cannot be opened, refuses the mode or
/// the word size, or reads back another mode, it writes one message with
/// `puts` on standard output (an empty line, then the device, the cause and
/// the hint that fits) and ends the process with status 255, as RealLtc2600
/// does for SPI0.
///
/// Each frame is one SPI_IOC_MESSAGE(1) of one full-duplex transfer of the
/// three bytes, chip select held for all 24 bits. sendFrame() returns 0 when
/// the three bytes read back equal those sent and -1 otherwise. A transfer
/// the kernel refused (nothing reached the converter) also returns -1, after
/// a "SPI_IOC_MESSAGE: ..." diagnostic on standard error; lastTransferError()
/// tells the two apart.
///
/// The device is shared between processes with flock(2), taken without
/// waiting right after the open and held as long as the descriptor:
/// programs that send a few frames take a shared lock, so that any number of
/// them still share the device, and a daemon that owns it for its life an
/// exclusive one (Lock::Exclusive). Where the descriptor takes no lock at
/// all (an error other than EWOULDBLOCK), the driver goes on without one.
///
/// Copies duplicate the descriptor: each object closes its own.
class DACDRIVE_EXPORT SpidevLtc2600 : public ILtc2600 {
public:
    enum class Lock {
        /// A shared lock. Should a daemon hold the device exclusively, the
        /// set-up fails as above (message on standard output, status 255)
        /// with a message that the device belongs to voltsetd and how to
        /// reach it.
        Shared,
        /// An exclusive lock, for voltsetd. Should another process hold any
        /// lock on the device, one line on standard error names the device
        /// and who holds it (another voltsetd, or a voltset or voltseq
        /// run), and the process ends with status 1.
        Exclusive
    };

    /// Takes Lock::Shared.
    explicit SpidevLtc2600(const char* device, uint32_t speedHz = 1000000);
    SpidevLtc2600(const char* device, uint32_t speedHz, Lock lock);
    SpidevLtc2600(const SpidevLtc2600& other);
    SpidevLtc2600& operator=(const SpidevLtc2600& other);
    virtual ~SpidevLtc2600();

    /// The errno of the last frame's transfer when the kernel refused it,
    /// 0 when the transfer took place (whatever was read back) or before
    /// any frame.
    int lastTransferError() const;

    /// The clock asked for in each transfer, in Hz.
    uint32_t speedHz() const;

private:
    /// One SPI_IOC_MESSAGE(1) with one 3-byte transfer; 0 when the bytes
    /// read back equal the bytes sent, -1 otherwise.
    int sendFrame(uint8_t* theData) override;

    int _fd;
    uint32_t _speedHz;
    int _lastError;
};
