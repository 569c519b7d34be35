#pragma once

#include "grids.hpp"

#include <cstdint>
#include <span>

namespace korva {

// Normalises a conservative map's result by the normalisation option (none: divide by
// frac * area; destarea: divide by frac; fracarea: unchanged), setting cells whose divisor is
// zero to 0. Other map types are left as they are. grid2_frac_area is working space of
// grid2_size elements.
void normalise(std::span<double> grid2_tmp, std::int32_t map_type, std::int32_t norm_opt,
               const grids& grid, std::span<double> grid2_frac_area);

// Gives the missing value to every destination cell that lacks data (see lacks_data).
void mask_destination(std::span<double> grid2_tmp, std::span<const std::int32_t> grid2_mask_int,
                      std::span<const double> grid1_mask_grid2);

// Gives the missing value to the inactive source cells of one level.
void mask_source(std::span<double> level, std::span<const std::int32_t> grid1_mask_int);

} // namespace korva
