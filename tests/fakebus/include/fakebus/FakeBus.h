// SPDX-License-Identifier: GPL-3.0-or-later
// Test stand-in for the eight bcm2835 functions that the hardware driver
// calls, and for the clock divider a program may set after the driver's
// set-up. The library `bcm2835_fake` defines them (extern "C", with the
// signatures of <bcm2835.h>) and models SPI0: it records every call with its
// arguments and every chip-select assertion with the bits clocked out, and
// answers on MISO as configured.
//
// In-process tests use the functions below. A program linked against the
// stand-in (voltset-testbus) is controlled from outside through environment
// variables, read once at the first bcm2835 call (unless reset() came first):
//
//   FAKEBUS_MISO=loopback       rx = tx (the default)
//   FAKEBUS_MISO=fixed:0xNN     every received byte is NN
//   FAKEBUS_MISO=flip:I:0xMM    rx = tx, except rx[I] = tx[I] ^ MM
//   FAKEBUS_SPI_BEGIN=fail      bcm2835_spi_begin() returns 0 (=ok: it succeeds)
//   FAKEBUS_LOG=/path           appends one line per event to /path
//   FAKEBUS_TIMES=1             logs "at NS" (CLOCK_MONOTONIC) before each transfer
//
// Numbers in FAKEBUS_MISO are read like strtoul(..., 0). An unreadable value
// ends the process with a message on stderr and abort().
//
// Log lines (each written and flushed as it happens, so nothing is lost when
// the program leaves through exit()):
//
//   bcm2835_init -> 1
//   bcm2835_spi_begin -> 1              (-> 0 when made to fail)
//   bcm2835_spi_chipSelect cs=0
//   bcm2835_spi_setChipSelectPolarity cs=0 active=0
//   bcm2835_spi_setDataMode mode=0
//   bcm2835_spi_setClockDivider divider=250   (0 stands for 65536)
//   bcm2835_spi_transfernb tx=30 80 00 rx=30 80 00 len=3
//   frame 0x308000 cs=0 bits=24
//   bcm2835_spi_end
//   bcm2835_close -> 1
//   error <what was wrong>
//
// A "frame" line follows each transfer that asserted a chip select: the bytes
// sent, most significant bit first, as one hexadecimal word of 2*len digits.
// With chip select BCM2835_SPI_CS_NONE no line is asserted and no frame is
// recorded.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace fakebus {

/// One call into the stand-in: the function name and its integer arguments
/// (cs, active, mode or len, in declaration order). For transfernb, `tx` and
/// `rx` hold the bytes sent and received.
struct Call {
    std::string name;
    std::vector<uint32_t> args;
    std::vector<uint8_t> tx;
    std::vector<uint8_t> rx;
};

/// Compares name and args only, so that expected sequences stay short.
bool operator==(const Call& a, const Call& b);
std::ostream& operator<<(std::ostream& os, const Call& call);

/// One chip-select assertion: the line asserted (0 or 1; 2 for both) with
/// its active level and the data mode in force, and the bytes clocked out.
struct Assertion {
    unsigned chipSelect;
    unsigned activeLevel;
    unsigned dataMode;
    std::vector<uint8_t> bytes;

    /// The bits clocked out, most significant first (at most 32 of them).
    uint32_t word() const;
    unsigned bitCount() const { return static_cast<unsigned>(8 * bytes.size()); }
};

enum class MisoMode { Loopback, Fixed, Flip };

/// Forgets every call, frame and error, and restores the defaults: MISO
/// loops back, bcm2835_spi_begin() succeeds, no log. The environment is no
/// longer consulted after this.
void reset();

void setMisoLoopback();
/// Every byte read back is `byte`.
void setMisoFixed(uint8_t byte);
/// Read-back equals the bytes sent, except byte `index`, XOR-ed with `mask`.
void setMisoFlip(unsigned index, uint8_t mask);

/// When true, bcm2835_spi_begin() returns 0 as it does without root.
void failSpiBegin(bool fail);

std::vector<Call> calls();
/// Names of the calls only, in order.
std::vector<std::string> callNames();
std::vector<Assertion> assertions();
/// word() of each assertion, in order.
std::vector<uint32_t> frames();
/// Misuses the real library would not survive or would silently ignore
/// (a transfer while SPI0 is not started, an out-of-range argument, ...).
std::vector<std::string> errors();

} // namespace fakebus
