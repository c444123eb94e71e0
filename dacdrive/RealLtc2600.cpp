// SPDX-License-Identifier: GPL-3.0-or-later
// Hardware driver on SPI0 through the bcm2835 library. The library's
// functions are bound by name to the copies the running program supplies.
#include <dacdrive/RealLtc2600.h>

#include "SocCompatible.h"

#include <bcm2835.h>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void spiFailed()
{
    puts("\nL'initialisation de la SPI a échouée. Avez-vous pensé à exécuter le programme "
         "avec `sudo` ?");
    exit(-1);
}

} // namespace

RealLtc2600::RealLtc2600()
    : ILtc2600()
    , CS_LD(0)
{
    // On a SoC the library does not know, its register map would land on
    // something other than SPI0: nothing is mapped there.
    const dacdrive_soc::UnknownSoc* soc =
        dacdrive_soc::socWithoutSpi0(dacdrive_soc::readCompatible());
    if (soc != nullptr) {
        fprintf(stderr, "SoC %s : la bibliothèque bcm2835 n'y connaît pas SPI0 ; "
                        "utilisez --device /dev/spidev0.0\n", soc->label);
        spiFailed();
    }
    // A failed initialisation shows up as a failed bcm2835_spi_begin().
    bcm2835_init();
    if (bcm2835_spi_begin() == 0) {
        spiFailed();
    }
    bcm2835_spi_chipSelect(CS_LD);
    bcm2835_spi_setChipSelectPolarity(CS_LD, 0);
    bcm2835_spi_setDataMode(BCM2835_SPI_MODE0);
}

RealLtc2600::RealLtc2600(const RealLtc2600&)
    : ILtc2600()
    , CS_LD(0)
{
}

RealLtc2600::~RealLtc2600()
{
    bcm2835_spi_end();
    bcm2835_close();
}

int RealLtc2600::sendFrame(uint8_t* theData)
{
    char rData[3] = {0, 0, 0};
    bcm2835_spi_transfernb(reinterpret_cast<char*>(theData), rData, 3);

    // All three positions count, zero bytes included.
    for (int i = 0; i < 3; ++i) {
        if (static_cast<uint8_t>(rData[i]) != theData[i]) {
            return -1;
        }
    }
    return 0;
}
