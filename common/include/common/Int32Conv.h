// SPDX-License-Identifier: GPL-3.0-or-later
// Number conversions with the results of the 32-bit board on every host.
//
// On the board `long` is 32 bits, so atoi() and strtol() saturate at the
// signed 32-bit limits. On a 64-bit host they would saturate at the 64-bit
// limits and atoi() would then truncate, so that "4294967296" reads as 0.
// These helpers convert in 64 bits and saturate at the 32-bit limits.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace dacdrive_common {

// strtol() as the board computes it: saturates at INT32_MIN / INT32_MAX and
// sets errno to ERANGE there; otherwise errno is left as strtoll() set it.
inline int32_t strtol32(const char* text, char** end, int base)
{
    long long v = std::strtoll(text, end, base);
    if (v > INT32_MAX) {
        errno = ERANGE;
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        errno = ERANGE;
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// atoi() as the board computes it: decimal, saturating, errno preserved.
inline int32_t atoi32(const char* text)
{
    int saved = errno;
    int32_t v = strtol32(text, nullptr, 10);
    errno = saved;
    return v;
}

} // namespace dacdrive_common
