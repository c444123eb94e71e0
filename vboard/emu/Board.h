// The virtual board of one process: the peripheral bus with the GPIO block
// and SPI0, the spidev devices, the wire, the converter behind CE0, and what vboard asked for
// (log, state file, VCD, what MISO is wired to). Set up when the library
// is loaded; powered on (state file read, VCD time line continued) when the
// process first maps the peripheral block or opens a spidev device; the state file and the VCD are
// written when a process that powered it on ends.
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
    std::string statePath; // "" = none
    int vcdFd = -1;        // -1 = none, else open for reading and appending
    MisoWiring miso = MisoWiring::Sdo;
    Soc soc = Soc::Bcm2835;
    unsigned long long spidevFailAt = 0; // the spidev message that fails with EIO, 0 none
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
    void spidevOpened(int fd, int device);
    bool spidevOwns(int fd) const;
    int spidevRequest(int fd, unsigned long request, void* arg);
    void spidevClosed(int fd);
    void spidevDuplicated(int from, int to);
    /// Reads the state file and continues the VCD; once.
    void powerOn();
    /// Writes the state file and the VCD.
    void finish();

    /// Writes one line "vboard: ..." on standard error.
    static void message(const std::string& text);

private:
    void logTransfer(const Transfer& t);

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
    Bus bus_;
};

} // namespace vboard
