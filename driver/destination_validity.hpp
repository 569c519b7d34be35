#pragma once

#include <cstdint>

namespace korva {

// True when a destination cell has no data of its own: the cell is inactive, or no active
// source cell reaches it through the links (the remapped source mask is exactly zero; a NaN is
// not zero). korva_use gives such cells the missing value, korva_use_extrap a donor's value.
inline bool lacks_data(std::int32_t grid2_mask_int, double grid1_mask_grid2) {
    return static_cast<float>(grid2_mask_int) < 0.5f || grid1_mask_grid2 == 0.0;
}

} // namespace korva
