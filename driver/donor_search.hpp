#pragma once

#include "progress.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace korva {

// Sines and cosines of the cell centres of one grid, one element per cell.
struct trig_tables {
    std::vector<double> coslat, sinlat, coslon, sinlon;
};

// Fills the tables from centre coordinates in radians.
void fill_trig_tables(trig_tables& tables, std::span<const double> center_lat,
                      std::span<const double> center_lon);

// For every destination cell that lacks data, the 0-based index of its donor: the valid
// source cell (grid1_mask_int 1) nearest by great-circle distance, the lowest index winning a
// tie; -1 where no cell needs a fill or no donor exists. The donors are exactly those of an
// exhaustive comparison with every valid source cell. The destination cells searched so far
// are shown on progress.
void find_donors(std::vector<std::int32_t>& grid1_add_nearest, const trig_tables& grid1,
                 const trig_tables& grid2, std::span<const std::int32_t> grid1_mask_int,
                 std::span<const std::int32_t> grid2_mask_int,
                 std::span<const double> grid1_mask_grid2, progress_target progress = {});

// Replaces the value of every cell that lacks data by its donor's value in source_level, or by
// the missing value where it has no donor; every other cell keeps its value.
void fill_from_donors(std::span<double> grid2_tmp, std::span<const std::int32_t> grid1_add_nearest,
                      std::span<const std::int32_t> grid2_mask_int,
                      std::span<const double> grid1_mask_grid2,
                      std::span<const double> source_level);

} // namespace korva
