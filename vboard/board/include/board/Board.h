// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual board as the interception module sees it: the peripheral
// bus its trapped accesses go to, the spidev devices its C-library entry
// points hand calls to, the files of the device tree, the board's power
// and its part in fork(2). Everything else (the devices, the wire, the
// converter, the VCD, the state between runs) stays inside the board.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Bus.h"
#include "Host.h"
#include "Soc.h"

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

/// The device nodes of the two spidev devices, CE0 (the converter) and CE1.
constexpr const char* kSpidevPaths[2] = {"/dev/spidev0.0", "/dev/spidev0.1"};

/// The contents of /proc/device-tree/`name` ("compatible", "soc/ranges")
/// on a board with `soc`; false when that board has no such file.
bool deviceTreeFile(Soc soc, const std::string& name, std::string& contents);

class Board {
public:
    /// ARM physical address of the peripheral block (BCM2835) and its size.
    static constexpr uint32_t kPeripheralBase = 0x20000000;
    static constexpr uint32_t kPeripheralSize = 0x02000000;
    /// Where the GPIO block, the start of /dev/gpiomem, lies in the block
    /// (ARM 0x20200000).
    static constexpr uint32_t kGpioOffset = 0x200000;

    virtual ~Board() = default;

    virtual Bus& bus() = 0;

    /// The spidev devices, for the C library's entry points. Every call
    /// into them that may drive the wire or the converter (a request, a
    /// close or a duplicate that releases a chip select) comes through
    /// these, as SPI0's accesses come through the bus.
    /// One thread at a time, as the kernel's spidev locks each device.
    virtual void spidevOpened(int fd, int device, int access) = 0;
    virtual int spidevRequest(int fd, unsigned long request, void* arg) = 0;
    virtual long spidevWrite(int fd, const void* data, size_t size) = 0;
    virtual long spidevRead(int fd, void* data, size_t size) = 0;
    virtual void spidevClosed(int fd) = 0;
    virtual void spidevDuplicated(int from, int to) = 0;

    /// Around fork(2), registered for every process: the parent waits for
    /// the spidev call in progress in its other threads, and the child
    /// starts with every lock free and no descriptor of the parent's
    /// session (state lock, VCD), so that neither waits on the other for
    /// what it does not do.
    virtual void forkPrepare() = 0;
    virtual void forkParent() = 0;
    virtual void forkChild() = 0;
    /// Whether this process is a child made by fork(2) from the board's.
    virtual bool forked() const = 0;
    /// Starts the VCD; once.
    virtual void powerOn() = 0;
    /// Ends a transfer left open and closes the VCD's time line.
    virtual void finish() = 0;

    /// Writes one line "vboard: ..." on standard error.
    static void message(const std::string& text);
};

/// The board of this process, set up from `config`; `host` outlives it.
std::unique_ptr<Board> makeBoard(BoardConfig config, Host& host);

} // namespace vboard
