#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korva::testing {

// Sines and cosines of the cell centres of one grid, one element per cell, as the exhaustive
// search takes them.
struct trig_tables {
    std::vector<double> coslat, sinlat, coslon, sinlon;
};

// The tables of centres in radians.
trig_tables trig_tables_of(std::span<const double> center_lat, std::span<const double> center_lon);

// The great-circle distance of source cell m from destination cell n, by the donor search's
// formula (NaN where it has none).
double distance(const trig_tables& source, const trig_tables& destination, std::size_t m,
                std::size_t n);

// The donor of destination cell n by comparing it with every valid source cell in increasing
// index, the reference the indexed search must equal: -1 when no valid source cell has a
// distance that is a number.
std::int32_t exhaustive_donor(const trig_tables& source, const trig_tables& destination,
                              std::span<const std::uint8_t> source_mask, std::size_t n);

// The donors of every destination cell that lacks data, as find_donors gives them.
std::vector<std::int32_t> exhaustive_donors(const trig_tables& source,
                                            const trig_tables& destination,
                                            std::span<const std::uint8_t> source_mask,
                                            std::span<const std::uint8_t> destination_mask,
                                            std::span<const double> source_coverage);

} // namespace korva::testing
