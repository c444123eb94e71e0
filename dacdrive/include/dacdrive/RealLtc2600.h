// SPDX-License-Identifier: GPL-3.0-or-later
// Hardware driver: clocks each command frame out on SPI0 of a BCM2835-family
// SoC as one 24-bit word under one assertion of chip select CE0.
#pragma once

#include <cstdint>

#include <dacdrive/Export.h>
#include <dacdrive/ILtc2600.h>

/// SPI0 driver. The default constructor maps the peripherals and configures
/// SPI0 (CE0, active low, mode 0); without access to SPI0 it ends the
/// process with status 255. On a SoC whose peripherals the bcm2835 library
/// does not know (the BCM2712 of the Raspberry Pi 5, as the device tree's
/// compatible list names it), it maps nothing: one line on standard error
/// names the SoC and points to SpidevLtc2600, then the same failure. The destructor returns the pins and releases the
/// mapping. The process that creates one must supply the eight bcm2835
/// functions it calls: bcm2835_init, bcm2835_close, bcm2835_spi_begin,
/// bcm2835_spi_end, bcm2835_spi_chipSelect,
/// bcm2835_spi_setChipSelectPolarity, bcm2835_spi_setDataMode and
/// bcm2835_spi_transfernb.
class DACDRIVE_EXPORT RealLtc2600 : public ILtc2600 {
public:
    RealLtc2600();
    /// Copies make no bus call and do not read `orig`.
    RealLtc2600(const RealLtc2600& orig);
    virtual ~RealLtc2600();

private:
    /// One full-duplex 3-byte transfer; 0 when the bytes read back equal
    /// the bytes sent, -1 otherwise.
    int sendFrame(uint8_t* theData) override;

    /// SPI0 chip-select line wired to the converter's CS/LD input (CE0).
    const uint8_t CS_LD;
};
