#pragma once

#include "work_share.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace korva {

// The source-field gradients of one level, in index space of a regular grid of nx columns
// (periodic) by ny rows: east_west the difference along a row, north_south along a column,
// cross the difference of the east-west differences of the rows north and south. Inactive
// cells get 0 and lend no value to their neighbours. They are the first, second and third
// gradient of the second-order remap.
struct gradient_arrays {
    std::vector<double> east_west;
    std::vector<double> north_south;
    std::vector<double> cross;
};

// Computes the gradients of field into g. field, mask (1 active, 0 inactive) and the
// arrays of g hold nx * ny elements each; every element of g is overwritten, or of the rows of
// one share of the ny rows, which read the field and the mask of the rows beside them only.
void compute_gradients(std::span<const double> field, std::span<const std::uint8_t> mask,
                       std::int32_t nx, std::int32_t ny, gradient_arrays& g, work_share share = {});

} // namespace korva
