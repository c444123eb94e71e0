// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual board of one process: the peripheral bus with the GPIO block
// and SPI0, the spidev devices, the wire, the converter behind CE0, and what vboard asked for
// (log, state file, VCD, what MISO is wired to). Set up when the library
// is loaded, powered on when the process first maps the peripheral block
// or opens a spidev device.
//
// The converter and the wire are one for every process of the run and for
// every run given the same files: each access to SPI0 and each spidev call
// that can reach the wire is a session, under a lock on the state file's
// folder and on the VCD. A session reads the converter's state, carries
// out the access and, when the converter changed, writes the state back,
// then appends the wire's changes to the VCD. A transfer (TA set to TA
// cleared, or one spidev message) is one session, so frames from two
// processes never mix on the wire.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <board/Board.h>
#include <board/BoardState.h>

#include "Converter.h"
#include "Gpio.h"
#include "Spi0.h"
#include "Spidev.h"
#include "Vcd.h"
#include "Wire.h"

namespace vboard {

class BoardMachine final : public Board {
public:
    BoardMachine(BoardConfig config, Host& host);
    Bus& bus() override { return bus_; }

    // The board's face to the interception module (Board.h).
    void spidevOpened(int fd, int device, int access) override;
    int spidevRequest(int fd, unsigned long request, void* arg) override;
    long spidevWrite(int fd, const void* data, size_t size) override;
    long spidevRead(int fd, void* data, size_t size) override;
    void spidevClosed(int fd) override;
    void spidevDuplicated(int from, int to) override;
    void forkPrepare() override;
    void forkParent() override;
    void forkChild() override;
    bool forked() const override { return forked_; }
    void powerOn() override;
    void finish() override;

    /// A session on the shared converter and wire: the state read on
    /// entry, written back and the wire's changes appended on the way out.
    /// Nested calls join the session already open. Every access that
    /// drives the wire or the converter runs inside one.
    void enterSession();
    void leaveSession(bool last = false);

private:
    class SharedSpi;
    class WireCall;

    void logTransfer(const Transfer& t);
    void loadSharedState();
    void saveSharedState();
    void reportFailure(bool& reported, const std::string& text);

    BoardConfig config_;
    Host& host_;
    bool poweredOn_ = false;
    BoardState state_;
    Wire wire_;
    Gpio gpio_;
    Spi0 spi_;
    Spidev spidev_;
    mutable std::recursive_mutex spidevLock_;
    Converter converter_;
    std::unique_ptr<VcdWriter> vcd_;
    std::unique_ptr<Device> sharedSpi_;
    Bus bus_;
    unsigned depth_ = 0;         // open session levels
    bool inTransfer_ = false;    // a transfer holds the session
    bool forked_ = false;        // a child made by fork(2), not the board's process
    int lockFd_ = -1;            // the state file's folder, locked
    bool vcdOpen_ = false;
    uint32_t shiftAtEntry_ = 0;
    uint64_t framesAtEntry_ = 0;
    bool stateReported_ = false, vcdReported_ = false;
};

} // namespace vboard
