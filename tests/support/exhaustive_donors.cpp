#include "exhaustive_donors.hpp"

#include "destination_validity.hpp"
#include "missing_value.hpp"

#include <cmath>

namespace korva::testing {

std::int32_t exhaustive_donor(const trig_tables& grid1, const trig_tables& grid2,
                              std::span<const std::int32_t> grid1_mask_int, std::size_t n) {
    double best = missing_value;
    std::int32_t donor = -1;
    for (std::size_t m = 0; m < grid1_mask_int.size(); ++m) {
        if (grid1_mask_int[m] != 1) {
            continue;
        }
        const double d = std::acos(
            ((grid2.coslat[n] * grid1.coslat[m]) *
             ((grid2.coslon[n] * grid1.coslon[m]) + (grid2.sinlon[n] * grid1.sinlon[m]))) +
            (grid2.sinlat[n] * grid1.sinlat[m]));
        if (d < best) {
            best = d;
            donor = static_cast<std::int32_t>(m);
        }
    }
    return donor;
}

std::vector<std::int32_t> exhaustive_donors(const trig_tables& grid1, const trig_tables& grid2,
                                            std::span<const std::int32_t> grid1_mask_int,
                                            std::span<const std::int32_t> grid2_mask_int,
                                            std::span<const double> grid1_mask_grid2) {
    std::vector<std::int32_t> donors(grid2_mask_int.size(), -1);
    for (std::size_t n = 0; n < donors.size(); ++n) {
        if (lacks_data(grid2_mask_int[n], grid1_mask_grid2[n])) {
            donors[n] = exhaustive_donor(grid1, grid2, grid1_mask_int, n);
        }
    }
    return donors;
}

} // namespace korva::testing
