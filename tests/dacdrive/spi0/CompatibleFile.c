// SPDX-License-Identifier: GPL-3.0-or-later
/* Stands in for the device tree's compatible list: fopen() of
 * /proc/device-tree/compatible, as libdacdrive calls it, reads the bytes the
 * test gives instead; every other path goes to the C library. Both names
 * are defined, since a program built with 64-bit file offsets calls
 * fopen64. */
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "CompatibleFile.h"

static const char* fakeBytes;
static size_t fakeSize;
static int faking;
static char lastMode[8];

void compatible_set(const char* bytes, size_t size)
{
    fakeBytes = bytes;
    fakeSize = size;
    faking = 1;
}

const char* compatible_last_mode(void)
{
    return lastMode;
}

typedef FILE* (*open_fn)(const char*, const char*);

static FILE* open_as(const char* name, const char* path, const char* mode)
{
    if (faking && strcmp(path, "/proc/device-tree/compatible") == 0) {
        snprintf(lastMode, sizeof lastMode, "%s", mode);
        if (fakeBytes == NULL) {
            return NULL; /* no device tree */
        }
        /* fmemopen does not take "e"; the close-on-exec flag is checked
         * through the mode recorded above. */
        return fmemopen((void*)fakeBytes, fakeSize, "r");
    }
    open_fn real = (open_fn)dlsym(RTLD_NEXT, name);
    return real(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    return open_as("fopen", path, mode);
}

FILE* fopen64(const char* path, const char* mode);
FILE* fopen64(const char* path, const char* mode)
{
    return open_as("fopen64", path, mode);
}
