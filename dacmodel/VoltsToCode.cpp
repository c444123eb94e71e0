// SPDX-License-Identifier: GPL-3.0-or-later
// Decimal volts to the converter's code: see VoltsToCode.h.
#include <dacmodel/VoltsToCode.h>

#include <dacmodel/Volts.h>

namespace dacmodel {

bool voltsToCode(std::string_view whole, std::string_view fraction, uint16_t& code)
{
    // 65535 / 5 is 13107 exactly: code = volts * 13107, rounded half up.
    constexpr uint32_t kCodesPerVolt = kMaxCode / 5;
    static_assert(kCodesPerVolt * kFullScaleVolts == kMaxCode, "a whole number of codes per volt");

    while (!whole.empty() && whole.front() == '0') {
        whole.remove_prefix(1);
    }
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.remove_suffix(1);
    }
    if (whole.size() > 1) {
        return false;
    }
    const uint32_t units = whole.empty() ? 0 : static_cast<uint32_t>(whole[0] - '0');
    if (units > 5 || (units == 5 && !fraction.empty())) {
        return false;
    }

    // fraction * 13107, from its last digit up: what carries past the
    // point is the product's integer part, the digit left just after the
    // point decides the rounding.
    uint32_t carry = 0;
    uint32_t firstDigit = 0;
    for (size_t i = fraction.size(); i-- > 0;) {
        const uint32_t t = static_cast<uint32_t>(fraction[i] - '0') * kCodesPerVolt + carry;
        firstDigit = t % 10;
        carry = t / 10;
    }
    code = static_cast<uint16_t>(units * kCodesPerVolt + carry + (firstDigit >= 5 ? 1 : 0));
    return true;
}

} // namespace dacmodel
