#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace korva::testing {

// The missing value of the output: the single-precision 1.0e20 widened to double.
inline const double missing = std::bit_cast<double>(std::uint64_t{0x4415AF1D80000000});

// The value the output's latitude or longitude holds for a centre the weights file gives in
// degrees: turned into radians on reading (times 0.017453292519944444), then back into
// degrees on writing (times 180.0, then divided by 3.14159265359).
inline double written_degrees(double degrees) {
    const double radians = degrees * 0.017453292519944444;
    const double times_180 = radians * 180.0;
    return times_180 / 3.14159265359;
}

// Succeeds when got holds exactly the doubles of want, bit for bit; otherwise names every
// element that differs.
inline ::testing::AssertionResult same_bits(const std::vector<double>& got,
                                            const std::vector<double>& want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure()
               << got.size() << " values where " << want.size() << " are expected";
    }
    std::string differences;
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(want[i])) {
            differences += "\n  element " + std::to_string(i) + ": " +
                           ::testing::PrintToString(got[i]) + " where " +
                           ::testing::PrintToString(want[i]) + " is expected";
        }
    }
    if (!differences.empty()) {
        return ::testing::AssertionFailure() << differences;
    }
    return ::testing::AssertionSuccess();
}

} // namespace korva::testing
