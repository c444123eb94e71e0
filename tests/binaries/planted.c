// SPDX-License-Identifier: GPL-3.0-or-later
/* A libdacdrive.so.1 left in a working folder. It announces itself and ends
 * the process before anything else runs, should the loader ever take it. */
#include <unistd.h>

__attribute__((constructor)) static void announce(void)
{
    static const char text[] = "planted libdacdrive loaded\n";
    if (write(STDOUT_FILENO, text, sizeof text - 1) < 0) {
        _exit(98);
    }
    _exit(99);
}
