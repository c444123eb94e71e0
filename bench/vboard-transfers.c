// SPDX-License-Identifier: GPL-3.0-or-later
/* N transfers of one frame on SPI0 through the bcm2835 library, then the
 * process's peak resident set (VmHWM, kB) on standard output: run under
 * vboard, that includes the emulation and its VCD writer. */
#include <bcm2835.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    char tx[3] = {0x30, (char)0x80, 0}, rx[3], line[256];
    const long n = argc > 1 ? atol(argv[1]) : 1;
    if (!bcm2835_init()) {
        return 2;
    }
    bcm2835_spi_begin();
    for (long i = 0; i < n; ++i) {
        bcm2835_spi_transfernb(tx, rx, 3);
    }
    FILE* status = fopen("/proc/self/status", "r");
    while (status != NULL && fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "VmHWM:", 6) == 0) {
            printf("%ld\n", atol(line + 6));
        }
    }
    return 0;
}
