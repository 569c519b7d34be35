#pragma once

#include <cstddef>
#include <vector>

namespace korva {

// What the second-order remap takes from each source cell of one level, side by side so that
// a link finds them together: the cell's value, then its gradients (east-west, north-south
// and, for the map that uses it, the cross gradient), which multiply the link's second, third
// (and fourth) weight.
struct source_terms {
    std::size_t per_cell = 3;   // 3, or 4 with the cross gradient
    std::vector<double> values; // those of cell k at [k * per_cell, (k + 1) * per_cell)

    double value(std::size_t k) const { return values[k * per_cell]; }
    double east_west(std::size_t k) const { return values[k * per_cell + 1]; }
    double north_south(std::size_t k) const { return values[k * per_cell + 2]; }
    double cross(std::size_t k) const { return values[k * per_cell + 3]; }
};

} // namespace korva
