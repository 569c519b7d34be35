#pragma once

#include "donor_search.hpp"
#include "gradients.hpp"

#include <cstdint>
#include <vector>

namespace korva {

// The driver's working arrays, allocated once before the output file is defined and reused
// by every level.
struct work_arrays {
    std::vector<std::int32_t> grid1_mask_int; // 1 for an active source cell, else 0
    std::vector<std::int32_t> grid2_mask_int; // 1 for an active destination cell, else 0
    std::vector<double> grid1_mask_grid2;     // the source mask remapped onto the destination
    std::vector<double> grid2_tmp;            // the remapped field of the current level
    std::vector<double> grid2_frac_area;      // normalisation divisor
    std::vector<double> grid1_level;          // one source level widened to double
    gradient_arrays gradients;                // allocated only for second-order maps

    // korva_use_extrap only.
    trig_tables grid1_trig, grid2_trig;
    std::vector<std::int32_t> grid1_add_nearest;
};

} // namespace korva
