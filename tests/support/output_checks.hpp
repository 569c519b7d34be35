#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace korva::testing {

// The missing value of the output: the single-precision 1.0e20 widened to double.
inline const double missing = std::bit_cast<double>(std::uint64_t{0x4415AF1D80000000});

// The bits of a double, to tell +0.0 from -0.0 and one NaN from another.
inline std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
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
        if (bits(got[i]) != bits(want[i])) {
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
