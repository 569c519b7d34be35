#pragma once

#include "work_share.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korva {

// What the second-order remap takes from each source cell of one level, side by side so that
// a link finds them together: the cell's value and its gradients, in index space of a regular
// grid of nx columns (periodic) by ny rows: east_west the difference along a row, north_south
// along a column, and, when the map uses it, cross the difference of the east-west differences
// of the rows north and south. Inactive cells get gradients 0 and lend no value to their
// neighbours. The gradients are the first, second and third gradient of the second-order
// remap.
struct source_terms {
    std::size_t per_cell = 3;   // 3, or 4 with the cross gradient
    std::vector<double> values; // those of cell k at [k * per_cell, (k + 1) * per_cell)

    double value(std::size_t k) const { return values[k * per_cell]; }
    double east_west(std::size_t k) const { return values[k * per_cell + 1]; }
    double north_south(std::size_t k) const { return values[k * per_cell + 2]; }
    double cross(std::size_t k) const { return values[k * per_cell + 3]; }
};

// Computes the terms of field into t, whose values hold nx * ny cells of t.per_cell (3 or 4)
// values. field and mask (1 active, 0 inactive) hold nx * ny elements each; every value of t
// is overwritten, or of the rows of one share of the ny rows, which read the field and the
// mask of the rows beside them only.
void compute_source_terms(std::span<const double> field, std::span<const std::uint8_t> mask,
                          std::int32_t nx, std::int32_t ny, source_terms& t, work_share share = {});

} // namespace korva
