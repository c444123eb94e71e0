// The virtual board of one process: the peripheral bus with the GPIO block
// and SPI0, the wire, the converter behind CE0, and what vboard asked for
// (log, state file, VCD, what MISO is wired to). Set up when the library
// is loaded; the state file and the VCD are written when the process ends.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "BoardState.h"
#include "Bus.h"
#include "Converter.h"
#include "Gpio.h"
#include "Spi0.h"
#include "Vcd.h"
#include "Wire.h"

namespace vboard {

/// What drives the board's MISO input.
enum class MisoWiring { Sdo, None, Mosi };

struct BoardConfig {
    bool quiet = false;
    std::string statePath; // "" = none
    int vcdFd = -1;        // -1 = none
    bool vcdContinues = false; // append to an earlier run's file...
    uint64_t vcdStartNs = 0;   // ...whose time line ended here
    MisoWiring miso = MisoWiring::Sdo;
};

/// Reads the configuration vboard passed in the environment and removes it
/// (and the preload entry), so that PROGRAM and its children see their
/// own environment.
BoardConfig takeConfigFromEnvironment();

class Board {
public:
    /// ARM physical address of the peripheral block (BCM2835) and its size.
    static constexpr uint32_t kPeripheralBase = 0x20000000;
    static constexpr uint32_t kPeripheralSize = 0x02000000;

    explicit Board(BoardConfig config);
    Bus& bus() { return bus_; }
    /// Writes the state file and the VCD.
    void finish();

    /// Writes one line "vboard: ..." on standard error.
    static void message(const std::string& text);

private:
    void logTransfer(const Transfer& t);

    BoardConfig config_;
    BoardState state_;
    Wire wire_;
    Gpio gpio_;
    Spi0 spi_;
    Converter converter_;
    std::unique_ptr<VcdWriter> vcd_;
    Bus bus_;
};

} // namespace vboard
