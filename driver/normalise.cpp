#include "normalise.hpp"

#include "destination_validity.hpp"
#include "missing_value.hpp"
#include "remap_vars.hpp"

#include <cstddef>

namespace korva {

namespace {

// Divides every value by its divisor, or sets it to 0 where the divisor is zero. A NaN
// divisor is not zero and gives a NaN.
void divide_or_zero(std::span<double> values, std::span<const double> divisor) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = divisor[i] != 0.0 ? values[i] / divisor[i] : 0.0;
    }
}

} // namespace

void normalise(std::span<double> grid2_tmp, std::int32_t map_type, std::int32_t norm_opt,
               const grids& grid, std::span<double> grid2_frac_area) {
    if (map_type != map_conservative) {
        return;
    }
    switch (norm_opt) {
    case norm_none:
        for (std::size_t i = 0; i < grid2_tmp.size(); ++i) {
            grid2_frac_area[i] = grid.grid2_frac[i] * grid.grid2_area[i];
        }
        divide_or_zero(grid2_tmp, grid2_frac_area);
        break;
    case norm_destarea:
        divide_or_zero(grid2_tmp, grid.grid2_frac);
        break;
    default: // fracarea: the conservative weights are already normalised
        break;
    }
}

void mask_destination(std::span<double> grid2_tmp, std::span<const std::int32_t> grid2_mask_int,
                      std::span<const double> grid1_mask_grid2) {
    for (std::size_t i = 0; i < grid2_tmp.size(); ++i) {
        if (lacks_data(grid2_mask_int[i], grid1_mask_grid2[i])) {
            grid2_tmp[i] = missing_value;
        }
    }
}

void mask_source(std::span<double> level, std::span<const std::int32_t> grid1_mask_int) {
    for (std::size_t k = 0; k < level.size(); ++k) {
        if (static_cast<float>(grid1_mask_int[k]) < 0.5f) {
            level[k] = missing_value;
        }
    }
}

} // namespace korva
