#include "normalise.hpp"

#include "destination_validity.hpp"
#include "missing_value.hpp"
#include "remap_links.hpp"

#include <cstddef>

namespace korva {

namespace {

// Divides every value of cells by its divisor, or sets it to 0 where the divisor is zero. A NaN
// divisor is not zero and gives a NaN.
void divide_or_zero(std::span<double> values, std::span<const double> divisor, item_range cells) {
    for (std::size_t i = cells.first; i < cells.end; ++i) {
        values[i] = divisor[i] != 0.0 ? values[i] / divisor[i] : 0.0;
    }
}

} // namespace

void normalise(std::span<double> result, std::int32_t map_type, std::int32_t norm_opt,
               const grid_description& destination, std::span<double> frac_area, work_share share) {
    if (map_type != map_conservative) {
        return;
    }
    const item_range cells = items_of(share, result.size());
    switch (norm_opt) {
    case norm_none:
        for (std::size_t i = cells.first; i < cells.end; ++i) {
            frac_area[i] = destination.frac[i] * destination.area[i];
        }
        divide_or_zero(result, frac_area, cells);
        break;
    case norm_destarea:
        divide_or_zero(result, destination.frac, cells);
        break;
    default: // fracarea: the conservative weights are already normalised
        break;
    }
}

void mask_destination(std::span<double> result, std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage, work_share share) {
    const item_range cells = items_of(share, result.size());
    for (std::size_t i = cells.first; i < cells.end; ++i) {
        if (lacks_data(destination_mask[i], source_coverage[i])) {
            result[i] = missing_value;
        }
    }
}

void mask_source(std::span<double> level, std::span<const std::uint8_t> source_mask,
                 work_share share) {
    const item_range cells = items_of(share, level.size());
    for (std::size_t k = cells.first; k < cells.end; ++k) {
        if (source_mask[k] == 0) {
            level[k] = missing_value;
        }
    }
}

} // namespace korva
