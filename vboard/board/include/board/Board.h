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

#include "BoardState.h"
#include "Bus.h"
#include "Converter.h"
#include "Gpio.h"
#include "Soc.h"
#include "Spi0.h"
#include "Spidev.h"
#include "Vcd.h"
#include "Wire.h"

namespace vboard {

/// What drives the board's MISO input.
enum class MisoWiring { Sdo, None, Mosi };

struct BoardConfig {
    bool quiet = false;
    std::string statePath;   // "" = none
    std::string vcdPath;     // "" = none
    std::string vcdIdentity; // "device:inode" of that file
    std::string failedMark;  // created when a write fails, "" = none
    MisoWiring miso = MisoWiring::Sdo;
    Soc soc = Soc::Bcm2835;
    unsigned long long spidevFailAt = 0; // the spidev message that fails with EIO, 0 none
    std::string spidevFolder; // where the stand-ins of the spidev devices are, "" = none
};

/// Reads the configuration vboard passed in the environment. It stays
/// there, with the preload entry, so that every program PROGRAM starts
/// runs on the board too and none reaches the real peripherals.
BoardConfig configFromEnvironment();

class Board {
public:
    /// ARM physical address of the peripheral block (BCM2835) and its size.
    static constexpr uint32_t kPeripheralBase = 0x20000000;
    static constexpr uint32_t kPeripheralSize = 0x02000000;

    explicit Board(BoardConfig config);
    Bus& bus() { return bus_; }
    Soc soc() const { return config_.soc; }

    /// The spidev devices, for the C library's entry points. Every call
    /// into them that may drive the wire or the converter (a request, a
    /// close or a duplicate that releases a chip select) comes through
    /// these, as SPI0's accesses come through the bus.
    /// One thread at a time, as the kernel's spidev locks each device.
    void spidevOpened(int fd, int device, int access);
    int spidevRequest(int fd, unsigned long request, void* arg);
    long spidevWrite(int fd, const void* data, size_t size);
    long spidevRead(int fd, void* data, size_t size);
    void spidevClosed(int fd);
    void spidevDuplicated(int from, int to);

    /// Around fork(2), registered for every process: the parent waits for
    /// the access or spidev call in progress in its other threads, and
    /// the child starts with every lock free and no descriptor of the
    /// parent's session (state lock, VCD), so that neither waits on the
    /// other for what it does not do.
    void forkPrepare();
    void forkParent();
    void forkChild();
    /// Whether this process is a child made by fork(2) from the board's.
    bool forked() const { return forked_; }
    /// Starts the VCD; once.
    void powerOn();
    /// Ends a transfer left open and closes the VCD's time line.
    void finish();

    /// A session on the shared converter and wire: the state read on
    /// entry, written back and the wire's changes appended on the way out.
    /// Nested calls join the session already open. Every access that
    /// drives the wire or the converter runs inside one.
    void enterSession();
    void leaveSession(bool last = false);

    /// Writes one line "vboard: ..." on standard error.
    static void message(const std::string& text);

private:
    class SharedSpi;
    class WireCall;

    void logTransfer(const Transfer& t);
    void loadSharedState();
    void saveSharedState();
    void reportFailure(bool& reported, const std::string& text);

    BoardConfig config_;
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
