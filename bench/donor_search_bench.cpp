// Times the donor search of korva_use_extrap on a quarter-degree global source grid with a
// land-like mask, to a destination grid of about a million cells of which about 30 % need a
// fill; then times the exhaustive search on a sample of those fills, checks that it finds the
// same donors, and estimates what the exhaustive search would take for all of them.
//
// Usage: donor_search_bench [sample size, default 200]

#include "donor_search.hpp"
#include "exhaustive_donors.hpp"

#include "degree_conversion.hpp"
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using korva::degrees_to_radians; // the weights readers' factor
using korva::testing::trig_tables;

// A smooth field on the sphere whose lowest 30 % form continent-like blobs.
double relief(double lat_deg, double lon_deg) {
    const double lat = lat_deg * degrees_to_radians;
    const double lon = lon_deg * degrees_to_radians;
    return std::sin(2.0 * lon + 0.3) * std::cos(3.0 * lat) +
           0.7 * std::sin(3.0 * lon - 1.1) * std::sin(2.0 * lat + 0.4) +
           0.5 * std::cos(5.0 * lon + 2.0) * std::cos(4.0 * lat - 0.7) +
           0.3 * std::sin(9.0 * lon + 0.5 * std::sin(7.0 * lat));
}

struct grid {
    std::vector<double> lat, lon; // radians
    std::vector<double> relief;
};

// A regular latitude-longitude grid of nlon x nlat cells, centres given in degrees.
grid regular_grid(int nlon, int nlat) {
    grid g;
    const double dlon = 360.0 / nlon;
    const double dlat = 180.0 / nlat;
    for (int j = 0; j < nlat; ++j) {
        for (int i = 0; i < nlon; ++i) {
            const double lon = -180.0 + (i + 0.5) * dlon;
            const double lat = -90.0 + (j + 0.5) * dlat;
            g.lat.push_back(lat * degrees_to_radians);
            g.lon.push_back(lon * degrees_to_radians);
            g.relief.push_back(relief(lat, lon));
        }
    }
    return g;
}

double land_threshold(std::vector<double> relief, double land_share) {
    const auto nth = relief.begin() + static_cast<std::ptrdiff_t>(land_share * relief.size());
    std::nth_element(relief.begin(), nth, relief.end());
    return *nth;
}

// 1 for ocean (a valid cell), 0 for land.
std::vector<std::uint8_t> ocean_mask(const grid& g, double threshold) {
    std::vector<std::uint8_t> mask(g.relief.size());
    for (std::size_t k = 0; k < mask.size(); ++k) {
        mask[k] = g.relief[k] < threshold ? 0 : 1;
    }
    return mask;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::size_t sample_size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;

    const grid source = regular_grid(1440, 720);
    const grid destination = regular_grid(1414, 707);
    const double threshold = land_threshold(source.relief, 0.30);
    const std::vector<std::uint8_t> source_mask = ocean_mask(source, threshold);
    const std::vector<std::uint8_t> destination_mask = ocean_mask(destination, threshold);
    const std::vector<double> source_coverage(destination.lat.size(), 1.0);

    const trig_tables grid1 = korva::testing::trig_tables_of(source.lat, source.lon);
    const trig_tables grid2 = korva::testing::trig_tables_of(destination.lat, destination.lon);

    std::vector<std::size_t> fills;
    for (std::size_t n = 0; n < destination_mask.size(); ++n) {
        if (destination_mask[n] == 0) {
            fills.push_back(n);
        }
    }
    const auto valid = std::count(source_mask.begin(), source_mask.end(), 1);
    std::printf("source cells %zu (%td valid), destination cells %zu, fills %zu\n",
                source_mask.size(), valid, destination_mask.size(), fills.size());

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int32_t> donors;
    korva::find_donors(donors, {source.lat, source.lon}, {destination.lat, destination.lon},
                       source_mask, destination_mask, source_coverage);
    const double indexed = seconds_since(start);
    std::printf("find_donors: %.3f s\n", indexed);

    sample_size = std::min(sample_size, fills.size());
    std::size_t mismatches = 0;
    const auto sample_start = std::chrono::steady_clock::now();
    for (std::size_t s = 0; s < sample_size; ++s) {
        const std::size_t n = fills[s * fills.size() / sample_size];
        if (korva::testing::exhaustive_donor(grid1, grid2, source_mask, n) != donors[n]) {
            ++mismatches;
        }
    }
    const double sampled = seconds_since(sample_start);
    const double exhaustive = sampled / static_cast<double>(sample_size) * fills.size();
    std::printf("exhaustive search on %zu fills: %.3f s, estimated for all fills: %.1f s\n",
                sample_size, sampled, exhaustive);
    std::printf("ratio exhaustive / find_donors: %.0f\n", exhaustive / indexed);
    std::printf("donors differing on the sample: %zu\n", mismatches);
    return mismatches == 0 ? 0 : 1;
}
