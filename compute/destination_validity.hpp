#pragma once

#include <cstdint>

namespace korva {

// True when a destination cell has no data of its own: the cell is inactive, or no active
// source cell reaches it through the links (the remapped source mask is exactly zero; a NaN is
// not zero). korva_use gives such cells the missing value, korva_use_extrap a donor's value.
inline bool lacks_data(std::uint8_t destination_mask, double source_coverage) {
    return destination_mask == 0 || source_coverage == 0.0;
}

} // namespace korva
