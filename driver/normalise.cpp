#include "normalise.hpp"

#include "destination_validity.hpp"
#include "missing_value.hpp"
#include "remap_links.hpp"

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

void normalise(std::span<double> result, std::int32_t map_type, std::int32_t norm_opt,
               const grid_description& destination, std::span<double> frac_area) {
    if (map_type != map_conservative) {
        return;
    }
    switch (norm_opt) {
    case norm_none:
        for (std::size_t i = 0; i < result.size(); ++i) {
            frac_area[i] = destination.frac[i] * destination.area[i];
        }
        divide_or_zero(result, frac_area);
        break;
    case norm_destarea:
        divide_or_zero(result, destination.frac);
        break;
    default: // fracarea: the conservative weights are already normalised
        break;
    }
}

void mask_destination(std::span<double> result, std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage) {
    for (std::size_t i = 0; i < result.size(); ++i) {
        if (lacks_data(destination_mask[i], source_coverage[i])) {
            result[i] = missing_value;
        }
    }
}

void mask_source(std::span<double> level, std::span<const std::uint8_t> source_mask) {
    for (std::size_t k = 0; k < level.size(); ++k) {
        if (source_mask[k] == 0) {
            level[k] = missing_value;
        }
    }
}

} // namespace korva
