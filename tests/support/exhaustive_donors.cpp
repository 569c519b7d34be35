/*
 * Finds donors by brute force, as a reference for the indexed search. trig_tables_of turns the
 * centres of a grid into sines and cosines once, and exhaustive_donors then goes through the
 * destination cells, scanning the whole source grid for each one that lacks_data picks out. The
 * result holds one entry per destination cell.
 */
#include "exhaustive_donors.hpp"

#include "destination_validity.hpp"
#include "missing_value.hpp"

#include <cmath>

namespace korva::testing {

trig_tables trig_tables_of(std::span<const double> center_lat, std::span<const double> center_lon) {
    trig_tables tables;
    // center_lon is read by the index of center_lat and must be at least as long.
    for (std::size_t k = 0; k < center_lat.size(); ++k) {
        tables.coslat.push_back(std::cos(center_lat[k]));
        tables.sinlat.push_back(std::sin(center_lat[k]));
        tables.coslon.push_back(std::cos(center_lon[k]));
        tables.sinlon.push_back(std::sin(center_lon[k]));
    }
    return tables;
}

double distance(const trig_tables& source, const trig_tables& destination, std::size_t m,
                std::size_t n) {
    return std::acos(((destination.coslat[n] * source.coslat[m]) *
                      ((destination.coslon[n] * source.coslon[m]) +
                       (destination.sinlon[n] * source.sinlon[m]))) +
                     (destination.sinlat[n] * source.sinlat[m]));
}

std::int32_t exhaustive_donor(const trig_tables& source, const trig_tables& destination,
                              std::span<const std::uint8_t> source_mask, std::size_t n) {
    double best = missing_value;
    std::int32_t donor = -1;
    for (std::size_t m = 0; m < source_mask.size(); ++m) {
        if (source_mask[m] != 1) {
            continue;
        }
        const double d = distance(source, destination, m, n);
        // The strict comparison keeps the lowest index on a tie: distances 0.5, 0.2, 0.2, all
        // below missing_value, give donor 1. It is also false for a NaN, which acos returns when
        // rounding takes its argument past 1.
        if (d < best) {
            best = d;
            donor = static_cast<std::int32_t>(m);
        }
    }
    return donor;
}

std::vector<std::int32_t> exhaustive_donors(const trig_tables& source,
                                            const trig_tables& destination,
                                            std::span<const std::uint8_t> source_mask,
                                            std::span<const std::uint8_t> destination_mask,
                                            std::span<const double> source_coverage) {
    // -1 stands both for a cell that has data and for one without a usable source cell.
    std::vector<std::int32_t> donors(destination_mask.size(), -1);
    for (std::size_t n = 0; n < donors.size(); ++n) {
        if (lacks_data(destination_mask[n], source_coverage[n])) {
            donors[n] = exhaustive_donor(source, destination, source_mask, n);
        }
    }
    return donors;
}

} // namespace korva::testing
