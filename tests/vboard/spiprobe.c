// SPDX-License-Identifier: GPL-3.0-or-later
/* A small program on the bcm2835 library's SPI0 functions, for faults the
 * virtual board must show that voltset never makes:
 *   spiprobe [--no-begin] [--mode N] [--cs N] BYTE...
 * Transfers the bytes (hexadecimal) in one transfernb and prints the bytes
 * read back ("rx: 00 30 80"). --no-begin skips bcm2835_spi_begin, so the
 * SPI0 pins are never given to the controller. */
#include <bcm2835.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    int begin = 1, mode = 0, cs = 0, n = 0;
    char tx[64], rx[64];
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-begin") == 0) {
            begin = 0;
        } else if (strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
            mode = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--cs") == 0 && i + 1 < argc) {
            cs = atoi(argv[++i]);
        } else if (n < (int)sizeof tx) {
            tx[n++] = (char)strtoul(argv[i], NULL, 16);
        }
    }
    if (!bcm2835_init()) {
        puts("bcm2835_init failed");
        return 255;
    }
    if (begin && !bcm2835_spi_begin()) {
        puts("bcm2835_spi_begin failed");
        return 255;
    }
    bcm2835_spi_chipSelect((uint8_t)cs);
    bcm2835_spi_setChipSelectPolarity((uint8_t)cs, LOW);
    bcm2835_spi_setDataMode((uint8_t)mode);
    bcm2835_spi_transfernb(tx, rx, (uint32_t)n);
    printf("rx:");
    for (int i = 0; i < n; ++i) {
        printf(" %02x", (unsigned char)rx[i]);
    }
    printf("\n");
    return 0;
}
