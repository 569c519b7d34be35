#pragma once

#include "degree_conversion.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korva {

// The rules by which a weights file's grids as stored become the grids of a run, shared by the
// readers of the files and the import of a map in memory.

// Angles in degrees turned into radians in place, as the readers turn them.
inline void degrees_into_radians(std::span<double> angles) {
    for (double& value : angles) {
        value *= degrees_to_radians;
    }
}

// A cell takes part in the remapping exactly where its stored mask value is 1.
inline void apply_mask_rule(std::span<const std::int32_t> values, std::span<std::uint8_t> mask) {
    for (std::size_t c = 0; c < values.size(); ++c) {
        mask[c] = values[c] == 1 ? 1 : 0;
    }
}

} // namespace korva
