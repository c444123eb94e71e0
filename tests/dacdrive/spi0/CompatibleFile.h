// SPDX-License-Identifier: GPL-3.0-or-later
/* The stand-in for /proc/device-tree/compatible (CompatibleFile.c). */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* From now on, fopen() of the compatible list reads these `size` bytes;
 * NULL makes it fail, as where there is no device tree. */
void compatible_set(const char* bytes, size_t size);
/* The mode of the last fopen() of the compatible list. */
const char* compatible_last_mode(void);

#ifdef __cplusplus
}
#endif
