#pragma once

#include "source_terms.hpp"
#include "work_share.hpp"

#include <cstdint>
#include <span>

namespace korva {

// The gradients of a level, computed into its source terms (source_terms.hpp), in index space
// of a regular grid of nx columns (periodic) by ny rows: east_west the difference along a
// row, north_south along a column, and cross the difference of the east-west differences of
// the rows north and south. Inactive cells get gradients 0 and lend no value to their
// neighbours.
//
// Computes the terms of field into t, whose values hold nx * ny cells of t.per_cell (3 or 4)
// values. field and mask (1 active, 0 inactive) hold nx * ny elements each; every value of t
// is overwritten, or of the rows of one share of the ny rows, which read the field and the
// mask of the rows beside them only.
void compute_source_terms(std::span<const double> field, std::span<const std::uint8_t> mask,
                          std::int32_t nx, std::int32_t ny, source_terms& t, work_share share = {});

} // namespace korva
