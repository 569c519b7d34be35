#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korva {

// The source-field gradients of one level, in index space of a regular grid of nx columns
// (periodic) by ny rows: grad1_lat along a row, grad1_lon along a column, grad1_latlon the
// cross difference. Inactive cells get 0 and lend no value to their neighbours.
struct gradient_arrays {
    std::vector<double> grad1_lat;
    std::vector<double> grad1_lon;
    std::vector<double> grad1_latlon;
};

// Computes the gradients of field into g. field, grid1_mask (1 active, 0 inactive) and the
// arrays of g hold nx * ny elements each; every element of g is overwritten.
void compute_gradients(std::span<const double> field, std::span<const std::uint8_t> grid1_mask,
                       std::int32_t nx, std::int32_t ny, gradient_arrays& g);

} // namespace korva
