// SPDX-License-Identifier: GPL-3.0-or-later
// The converter's output span: codes 0 to 65535 over 0 to 5 V, and the
// voltage of a code, the one formula the trace, the model and the state
// file use.
#pragma once

#include <cstdint>

namespace dacmodel {

constexpr double kFullScaleVolts = 5.0;
constexpr uint32_t kMaxCode = 65535;

/// code x 5 V / 65535, in double precision.
constexpr double codeToVolts(uint16_t code) { return code * kFullScaleVolts / kMaxCode; }

} // namespace dacmodel
