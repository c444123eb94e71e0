// SPDX-License-Identifier: GPL-3.0-or-later
// Driver that forwards each command frame to the DAC simulator process
// `simdac` as one queued SIGRTMIN signal carrying the frame word.
#pragma once

#include <cstdint>
#include <signal.h>
#include <sys/types.h>

#include <dacdrive/Export.h>
#include <dacdrive/ILtc2600.h>

/// Simulator driver. The constructor looks the simulator up once with
/// "pidof simdac" and takes the first id listed that is a simulator of the
/// caller's real user (its SIGRTMIN caught, or blocked in every thread, so
/// the frame cannot end it); it pins that process (a pidfd, where the kernel has them), so
/// that a pid reused later gets nothing. It ends the process with status 1
/// when none runs. Each frame is sent as a frame word: byte 0 in bits
/// 23-16, byte 1 in bits 15-8, byte 2 in bits 7-0, bits 31-24 zero.
class DACDRIVE_EXPORT SimDac : public ILtc2600 {
public:
    SimDac();
    SimDac(const SimDac& other);
    SimDac& operator=(const SimDac& other);
    virtual ~SimDac();

private:
    /// Prints "Envoi de la trame [0x..][0x..][0x..] au simulateur de DAC
    /// (pid : N)" and queues the signal. Returns 0 when it was queued; -1,
    /// after a "sigqueue: ..." diagnostic on standard error, when not.
    int sendFrame(u_int8_t* theData) override;

    /// Queues the frame word to the pinned simulator; without a pin (no
    /// pidfds on this kernel), to its id after checking it again.
    int queueFrame();

    sigval _spiFrame;
    int pid;
    int _pidfd; // the simulator pinned at lookup, -1 without pidfds
};
