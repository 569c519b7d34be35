#pragma once

#include <span>

namespace korva {

// The centres of the cells of a grid in radians, one element per cell.
struct grid_centres {
    std::span<const double> lat, lon;
};

} // namespace korva
