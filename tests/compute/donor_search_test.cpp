#include "angles.hpp"
#include "donor_search.hpp"
#include "exhaustive_donors.hpp"
#include "output_checks.hpp"
#include "thread_team.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace korva {
namespace {

constexpr double degrees = testing::degrees_to_radians;
constexpr double pi = std::numbers::pi;
const double nan = std::numeric_limits<double>::quiet_NaN();

// Centres in radians, masks and the remapped source mask of one search.
struct donor_case {
    std::vector<double> lat1, lon1, lat2, lon2;
    std::vector<std::uint8_t> mask1, mask2;
    std::vector<double> mask_grid2;
};

struct search_result {
    std::vector<std::int32_t> indexed, exhaustive;
};

search_result search_both(const donor_case& c) {
    const testing::trig_tables grid1 = testing::trig_tables_of(c.lat1, c.lon1);
    const testing::trig_tables grid2 = testing::trig_tables_of(c.lat2, c.lon2);
    search_result result;
    find_donors(result.indexed, {c.lat1, c.lon1}, {c.lat2, c.lon2}, c.mask1, c.mask2, c.mask_grid2);
    result.exhaustive = testing::exhaustive_donors(grid1, grid2, c.mask1, c.mask2, c.mask_grid2);
    return result;
}

std::vector<std::int32_t> donors_of(const donor_case& c) {
    return search_both(c).indexed;
}

void expect_same_donors(const donor_case& c) {
    const search_result result = search_both(c);
    ASSERT_EQ(result.indexed.size(), result.exhaustive.size());
    for (std::size_t n = 0; n < result.indexed.size(); ++n) {
        ASSERT_EQ(result.indexed[n], result.exhaustive[n])
            << "destination " << n << " at lat " << c.lat2[n] << ", lon " << c.lon2[n];
    }
}

// Builders of the randomised cases.

struct centres {
    std::vector<double> lat, lon;
    void add(double lat_value, double lon_value) {
        lat.push_back(lat_value);
        lon.push_back(lon_value);
    }
};

// A regular latitude-longitude grid in degrees, converted as the readers convert it; the first
// centre sits at (first_lat, first_lon) and the centres step by 360/nlon and 180/nlat.
centres regular_grid(int nlon, int nlat, double first_lon, double first_lat) {
    centres g;
    for (int j = 0; j < nlat; ++j) {
        for (int i = 0; i < nlon; ++i) {
            g.add((first_lat + j * 180.0 / nlat) * degrees,
                  (first_lon + i * 360.0 / nlon) * degrees);
        }
    }
    return g;
}

centres random_centres(std::mt19937_64& rng, std::size_t count) {
    std::uniform_real_distribution<double> z(-1.0, 1.0), lon(-pi, pi);
    centres g;
    for (std::size_t k = 0; k < count; ++k) {
        g.add(std::asin(z(rng)), lon(rng));
    }
    return g;
}

// Masks with about the given share of inactive cells, and a remapped source mask that mixes
// unreached cells (0, -0) with fully, partially and negatively covered ones and NaN.
donor_case with_random_masks(std::mt19937_64& rng, const centres& source, const centres& dest,
                             double inactive_sources) {
    donor_case c{source.lat, source.lon, dest.lat, dest.lon, {}, {}, {}};
    std::bernoulli_distribution inactive(inactive_sources), inactive_dest(0.4);
    for (std::size_t m = 0; m < source.lat.size(); ++m) {
        c.mask1.push_back(inactive(rng) ? 0 : 1);
    }
    const double coverage[] = {0.0, 0.0, -0.0, 1.0, 1.0, 0.5, -0.25, nan};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(coverage) - 1);
    for (std::size_t n = 0; n < dest.lat.size(); ++n) {
        c.mask2.push_back(inactive_dest(rng) ? 0 : 1);
        c.mask_grid2.push_back(coverage[pick(rng)]);
    }
    return c;
}

struct random_case {
    std::string name;
    std::function<donor_case(std::mt19937_64&)> make;
};

// Every destination a source centre, moved by nothing or by a tiny random amount; a few source
// centres repeated exactly, and a tight cluster of sources that deepens the tree.
donor_case nearly_coincident(std::mt19937_64& rng) {
    centres source = random_centres(rng, 2000);
    std::uniform_int_distribution<std::size_t> any(0, source.lat.size() - 1);
    for (int k = 0; k < 200; ++k) {
        const std::size_t m = any(rng);
        source.add(source.lat[m], source.lon[m]);
    }
    std::uniform_real_distribution<double> exponent(-16.0, -5.0), sign(-1.0, 1.0);
    const double lat0 = source.lat[0], lon0 = source.lon[0];
    for (int k = 0; k < 300; ++k) {
        source.add(lat0 + sign(rng) * std::pow(10.0, exponent(rng)),
                   lon0 + sign(rng) * std::pow(10.0, exponent(rng)));
    }
    centres dest;
    std::bernoulli_distribution exact(0.3);
    const auto near = [&](std::size_t m) {
        const double moved_lat = exact(rng) ? 0.0 : sign(rng) * std::pow(10.0, exponent(rng));
        const double moved_lon = exact(rng) ? 0.0 : sign(rng) * std::pow(10.0, exponent(rng));
        dest.add(source.lat[m] + moved_lat, source.lon[m] + moved_lon);
    };
    std::uniform_int_distribution<std::size_t> repeated_or_clustered(2000, source.lat.size() - 1);
    for (int k = 0; k < 1000; ++k) {
        near(any(rng));
        if (k % 2 == 0) {
            near(repeated_or_clustered(rng));
        }
    }
    return with_random_masks(rng, source, dest, 0.3);
}

// Centres on and next to the poles and the date line, in degrees and in radians.
donor_case poles_and_date_line(std::mt19937_64& rng) {
    const double lats[] = {pi / 2,          -pi / 2,          90.0 * degrees, -90.0 * degrees,
                           89.99 * degrees, -89.99 * degrees, pi / 2 - 1e-9,  0.0};
    const double lons[] = {pi,
                           -pi,
                           180.0 * degrees,
                           -180.0 * degrees,
                           0.0,
                           360.0 * degrees,
                           2 * pi,
                           pi - 1e-12,
                           -pi + 1e-12,
                           179.75 * degrees,
                           -179.75 * degrees,
                           540.0 * degrees};
    std::uniform_int_distribution<std::size_t> lat_pick(0, std::size(lats) - 1),
        lon_pick(0, std::size(lons) - 1);
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    const auto near_edges = [&](std::size_t count) {
        centres g;
        for (std::size_t k = 0; k < count; ++k) {
            const bool jittered = k % 2 == 1;
            g.add(lats[lat_pick(rng)] + (jittered ? jitter(rng) : 0.0),
                  lons[lon_pick(rng)] + (jittered ? jitter(rng) : 0.0));
        }
        return g;
    };
    return with_random_masks(rng, near_edges(1500), near_edges(1000), 0.5);
}

const random_case random_cases[] = {
    {"regular grids against each other, every destination half-way in longitude",
     [](std::mt19937_64& rng) {
         return with_random_masks(rng, regular_grid(144, 72, -178.75, -88.75),
                                  regular_grid(72, 36, -177.5, -87.5), 0.3);
     }},
    {"a regular grid against itself, centres coincident",
     [](std::mt19937_64& rng) {
         const centres g = regular_grid(120, 60, -178.5, -88.5);
         return with_random_masks(rng, g, g, 0.3);
     }},
    {"a regular grid shifted by exactly half a cell",
     [](std::mt19937_64& rng) {
         return with_random_masks(rng, regular_grid(120, 60, -178.5, -88.5),
                                  regular_grid(120, 60, -180.0, -87.0), 0.3);
     }},
    {"a regular grid from 0 to 360 degrees against one from -180 to 180",
     [](std::mt19937_64& rng) {
         return with_random_masks(rng, regular_grid(90, 45, 2.0, -88.0),
                                  regular_grid(90, 45, -180.0, -90.0), 0.5);
     }},
    {"random centres in radians",
     [](std::mt19937_64& rng) {
         return with_random_masks(rng, random_centres(rng, 5000), random_centres(rng, 2000), 0.3);
     }},
    {"random centres, nearly every source inactive",
     [](std::mt19937_64& rng) {
         return with_random_masks(rng, random_centres(rng, 5000), random_centres(rng, 2000), 0.995);
     }},
    {"nearly coincident centres", nearly_coincident},
    {"centres at the poles and across the date line", poles_and_date_line},
};

// One test per case, so that the cases can run side by side (a sharded run under memcheck).
class DonorSearchRandomised : public ::testing::TestWithParam<std::size_t> {};

TEST_P(DonorSearchRandomised, EqualsTheExhaustiveSearch) {
    const random_case& c = random_cases[GetParam()];
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        expect_same_donors(c.make(rng));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DonorSearchRandomised,
                         ::testing::Range<std::size_t>(0, std::size(random_cases)));

TEST(DonorSearch, WithoutValidSourcesOrCellsToFillNoCellHasADonor) {
    std::mt19937_64 rng(7);
    donor_case c = with_random_masks(rng, random_centres(rng, 500), random_centres(rng, 300), 0.0);
    donor_case no_source = c;
    no_source.mask1.assign(c.mask1.size(), 0);
    donor_case nothing_to_fill = c;
    nothing_to_fill.mask2.assign(c.mask2.size(), 1);
    nothing_to_fill.mask_grid2.assign(c.mask2.size(), 0.75);
    donor_case empty_source = c;
    empty_source.lat1.clear();
    empty_source.lon1.clear();
    empty_source.mask1.clear();

    const std::vector<std::int32_t> none(c.mask2.size(), -1);
    EXPECT_EQ(donors_of(no_source), none);
    EXPECT_EQ(donors_of(nothing_to_fill), none);
    EXPECT_EQ(donors_of(empty_source), none);
}

// The source cells of a regular nlon x nlat grid that mask marks, less those of the block of
// columns [west, east) and rows [south, north): a continent of missing values.
std::vector<std::uint8_t> without_block(const std::vector<std::uint8_t>& mask, int nlon, int west,
                                        int east, int south, int north) {
    std::vector<std::uint8_t> valid = mask;
    for (int j = south; j < north; ++j) {
        for (int i = west; i < east; ++i) {
            valid[static_cast<std::size_t>(i + j * nlon)] = 0;
        }
    }
    return valid;
}

// The source grid of the pattern tests: 48 x 24 cells, all active but the southernmost row,
// its destination grid 24 x 12 cells, and patterns of valid cells as the levels of a run may
// meet them: a continent of about 40 % of the cells, the same continent moved, no valid cell,
// a single one, the first continent again, and every active cell.
struct pattern_case {
    centres source = regular_grid(48, 24, -176.25, -86.25);
    centres destination = regular_grid(24, 12, -172.5, -82.5);
    std::vector<std::uint8_t> active;
    std::vector<std::vector<std::uint8_t>> patterns;
    testing::trig_tables grid1, grid2;

    pattern_case() : active(source.lat.size(), 1) {
        std::fill(active.begin(), active.begin() + 48, 0);
        const std::vector<std::uint8_t> continent = without_block(active, 48, 8, 32, 2, 21);
        std::vector<std::uint8_t> one(active.size(), 0);
        one[600] = 1;
        patterns = {continent,
                    without_block(active, 48, 20, 44, 4, 23),
                    std::vector<std::uint8_t>(active.size(), 0),
                    one,
                    continent,
                    active};
        grid1 = testing::trig_tables_of(source.lat, source.lon);
        grid2 = testing::trig_tables_of(destination.lat, destination.lon);
    }
};

// One index made again over the cells of each pattern in turn, in the memory of the one
// before where it fits: the donors of every destination cell are those of the exhaustive
// search over the pattern's cells, searched by one thread and by four.
TEST(DonorSearch, AnIndexMadeAgainForEachPatternEqualsTheExhaustiveSearchOverItsCells) {
    const pattern_case c;
    ASSERT_EQ(std::count(c.patterns[0].begin(), c.patterns[0].end(), 0), 48 + 24 * 19);
    for (const unsigned threads : {1u, 4u}) {
        thread_team team(threads);
        donor_index index({c.source.lat, c.source.lon}, {c.destination.lat, c.destination.lon});
        for (std::size_t p = 0; p < c.patterns.size(); ++p) {
            index.index(c.patterns[p], &team);
            std::vector<std::int32_t> donors(c.destination.lat.size(), -2);
            search_donors(
                donors, [&](std::size_t n) { return index.donor(n); }, &team);
            for (std::size_t n = 0; n < donors.size(); ++n) {
                ASSERT_EQ(donors[n], testing::exhaustive_donor(c.grid1, c.grid2, c.patterns[p], n))
                    << threads << " threads, pattern " << p << ", destination " << n;
            }
        }
    }
}

// The index of the active cells searched for the cells of each pattern: the donor is the
// exhaustive search's over the pattern's cells, or the search gives up, which it must where
// more indexed cells outside the pattern than it may pass over lie nearer than that donor (all
// of them where there is none), and cannot where the pattern holds every indexed cell.
TEST(DonorSearch, ARestrictedSearchFindsTheDonorAmongThePatternsCellsOrGivesUp) {
    const pattern_case c;
    const donor_index index({c.source.lat, c.source.lon}, {c.destination.lat, c.destination.lon},
                            c.active);
    for (std::size_t p = 0; p < c.patterns.size(); ++p) {
        const std::vector<std::uint8_t>& valid = c.patterns[p];
        for (std::size_t n = 0; n < c.destination.lat.size(); ++n) {
            SCOPED_TRACE("pattern " + std::to_string(p) + ", destination " + std::to_string(n));
            const std::int32_t donor = testing::exhaustive_donor(c.grid1, c.grid2, valid, n);
            const double reach =
                donor < 0 ? std::numeric_limits<double>::infinity()
                          : testing::distance(c.grid1, c.grid2, static_cast<std::size_t>(donor), n);
            std::size_t nearer_outside = 0;
            for (std::size_t m = 0; m < valid.size(); ++m) {
                if (c.active[m] != 0 && valid[m] == 0 &&
                    testing::distance(c.grid1, c.grid2, m, n) < reach) {
                    ++nearer_outside;
                }
            }
            const std::int32_t found = index.restricted_donor(n, valid);
            if (valid == c.active) {
                ASSERT_EQ(found, donor);
            } else if (nearer_outside > donor_index::pass_limit) {
                ASSERT_EQ(found, donor_index::unresolved);
            } else if (found != donor_index::unresolved) {
                ASSERT_EQ(found, donor);
            }
        }
    }
}

// Cases with one destination cell that needs a fill at (lat, lon), in radians.
donor_case one_fill(double lat, double lon) {
    return {{}, {}, {lat}, {lon}, {}, {0}, {1.0}};
}

void add_source(donor_case& c, double lat, double lon, std::uint8_t mask = 1) {
    c.lat1.push_back(lat);
    c.lon1.push_back(lon);
    c.mask1.push_back(mask);
}

TEST(DonorSearch, EquallyDistantSourcesGoToTheLowerIndex) {
    // On the equator the argument is cos(0) cos(+-10 deg) + sin(0) sin(+-10 deg), the same
    // double for both sources since the cosine is even: an exact tie.
    donor_case c = one_fill(0.0, 0.0);
    add_source(c, 0.0, 30.0 * degrees, 1);
    add_source(c, 0.0, 2.0 * degrees, 0); // nearest, but inactive
    add_source(c, 0.0, -10.0 * degrees);
    add_source(c, 0.0, 10.0 * degrees);
    EXPECT_EQ(donors_of(c), std::vector<std::int32_t>{2});

    std::swap(c.lon1[2], c.lon1[3]);
    EXPECT_EQ(donors_of(c), std::vector<std::int32_t>{2});
}

TEST(DonorSearch, ACoincidentCentreWhoseArgumentRoundsAboveOneIsNoDonor) {
    const double lat = -1.499994, lon = 0.374;
    const double cl = std::cos(lat), sl = std::sin(lat), co = std::cos(lon), so = std::sin(lon);
    ASSERT_GT(((cl * cl) * ((co * co) + (so * so))) + (sl * sl), 1.0);

    donor_case c = one_fill(lat, lon);
    add_source(c, lat + 2e-3, lon);
    add_source(c, lat, lon);
    add_source(c, lat + 1e-3, lon);
    EXPECT_EQ(donors_of(c), std::vector<std::int32_t>{2});

    // Only such centres near by: the search widens past all of them.
    donor_case crowded = one_fill(lat, lon);
    for (int k = 0; k < 40; ++k) {
        add_source(crowded, lat, lon);
    }
    add_source(crowded, lat - 0.5, lon + 1.0);
    add_source(crowded, lat + 0.1, lon);
    EXPECT_EQ(donors_of(crowded), std::vector<std::int32_t>{41});

    donor_case only_coincident = one_fill(lat, lon);
    add_source(only_coincident, lat, lon);
    add_source(only_coincident, lat, lon);
    EXPECT_EQ(donors_of(only_coincident), std::vector<std::int32_t>{-1});
}

TEST(DonorSearch, OnlyCellsWithoutDataGetADonor) {
    // Destinations: inactive; unreached (0 and -0); partially, negatively, barely covered; NaN.
    donor_case c{{},
                 {},
                 {},
                 {},
                 {},
                 {0, 1, 1, 1, 1, 1, 1, 0},
                 {1.0, 0.0, -0.0, 0.5, -0.2, 1e-300, nan, nan}};
    for (std::size_t n = 0; n < c.mask2.size(); ++n) {
        c.lat2.push_back(0.1 * static_cast<double>(n) - 0.4);
        c.lon2.push_back(0.0);
    }
    add_source(c, 0.3, 0.01);
    add_source(c, -0.5, 0.0);
    EXPECT_EQ(donors_of(c), (std::vector<std::int32_t>{1, 1, 1, -1, -1, -1, -1, 0}));
}

TEST(DonorSearch, ACentreThatIsNotANumberHasNoDistance) {
    donor_case c{
        {}, {},        {0.2, nan, 0.2}, {0.1, 0.1, std::numeric_limits<double>::infinity()},
        {}, {0, 0, 0}, {1.0, 1.0, 1.0}};
    add_source(c, 0.2, nan);
    add_source(c, 0.0, 0.1);
    add_source(c, std::numeric_limits<double>::infinity(), 0.1);
    EXPECT_EQ(donors_of(c), (std::vector<std::int32_t>{1, -1, -1}));
}

TEST(DonorFill, CellsWithoutDataTakeTheirDonorsValueOrTheMissingValue) {
    std::vector<double> result{10.0, 20.0, 30.0, 40.0, 50.0, 60.0};
    const std::vector<std::int32_t> donors{-1, 2, -1, 0, -1, -1};
    const std::vector<std::uint8_t> destination_mask{1, 0, 1, 1, 0, 1};
    const std::vector<double> source_coverage{1.0, 1.0, 0.5, 0.0, 0.0, nan};
    const std::vector<double> source_level{7.0, -8.5, 9.25};
    fill_from_donors(result, donors, destination_mask, source_coverage, source_level);
    EXPECT_EQ(result, (std::vector<double>{10.0, 9.25, 30.0, 7.0, testing::missing, 60.0}));
}

} // namespace
} // namespace korva
