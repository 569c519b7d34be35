#pragma once

namespace korva {

// Marks cells without data in the output: the single-precision number nearest to 1.0e20,
// widened to double (bit pattern 0x4415AF1D80000000), not the double nearest to 1.0e20.
inline constexpr double missing_value = static_cast<double>(1.0e20f);

static_assert(missing_value == 1.0000000200408773e20);

} // namespace korva
