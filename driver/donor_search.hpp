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
// source cell (source_mask 1) nearest by great-circle distance, the lowest index winning a
// tie; -1 where no cell needs a fill or no donor exists. The donors are exactly those of an
// exhaustive comparison with every valid source cell. The destination cells searched so far
// are shown on progress.
void find_donors(std::vector<std::int32_t>& donors, const trig_tables& source,
                 const trig_tables& destination, std::span<const std::uint8_t> source_mask,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress = {});

// Replaces the value of every cell that lacks data by its donor's value in source_level, or by
// the missing value where it has no donor; every other cell keeps its value.
void fill_from_donors(std::span<double> result, std::span<const std::int32_t> donors,
                      std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage,
                      std::span<const double> source_level);

} // namespace korva
