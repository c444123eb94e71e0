// SPDX-License-Identifier: GPL-3.0-or-later
// Marks the classes that libdacdrive exports; everything else stays hidden.
#pragma once

#if defined(__GNUC__)
#define DACDRIVE_EXPORT __attribute__((visibility("default")))
#else
#define DACDRIVE_EXPORT
#endif
