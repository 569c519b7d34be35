/*
 * Checks the example grids, remap maps and netCDF files against values worked out independently
 * here. The grids src and dst and the small helpers at the top serve the tests below: the helpers
 * recompute areas, centroids and neighbours from the cell edges, so the maps are not compared with
 * their own arithmetic. The map tests build a conservative or bilinear map in memory and test its
 * weights, fractions and link order. The file tests write to a temporary directory first and then
 * read the result back, through nc_reader or, for the run configuration, through
 * parse_remap_inputs.
 */
#include "example_files.hpp"
#include "example_maps.hpp"
#include "nc_reader.hpp"
#include "remap_inputs.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

namespace korva::example {
namespace {

using testing::nc_reader;

constexpr double pi = std::numbers::pi;
// Grid positions stay in degrees throughout the tests; this factor is applied only where an angle
// enters a sine or cosine or a width enters an area.
constexpr double deg = pi / 180.0;

// Cell (i, j) has index i + j * 72, with column 0 starting at longitude 0 and row 0 at latitude
// -90; link addresses are that index plus 1.
const latlon_grid src{72, 36}; // 5 degrees
// Since 12 is no multiple of 5, cell edges of the two grids coincide only every 60 degrees, so the
// maps must handle partly overlapped source cells. It also keeps every destination centre off the
// source centres' rows and columns, which the bilinear test relies on.
const latlon_grid dst{30, 15}; // 12 degrees

std::vector<int> all_active(const latlon_grid& grid) {
    return std::vector<int>(static_cast<std::size_t>(grid.size()), 1);
}

// Area of a latitude-longitude cell by sin b - sin a = 2 cos((a + b) / 2) sin((b - a) / 2).
double area_by_half_angles(double west, double east, double south, double north) {
    // The product form avoids subtracting two nearly equal sines, which would lose digits for
    // narrow bands; the tight tolerances below need those digits.
    return (east - west) * deg * 2.0 * std::cos((south + north) / 2.0 * deg) *
           std::sin((north - south) / 2.0 * deg);
}

// The area-weighted mean latitude of a band, by Simpson's rule.
double mean_latitude(double south, double north) {
    // Simpson's rule pairs up intervals, so an odd number of steps would give wrong end weights.
    const int steps = 1000; // even
    const double h = (north - south) / steps;
    double moment = 0.0, weight = 0.0;
    for (int k = 0; k <= steps; ++k) {
        const double lat = south + k * h;
        // The factors run 1, 4, 2, 4, ..., 4, 1. Each latitude is also weighted by its cosine,
        // because a strip of the sphere shrinks towards the pole; the mean of a band therefore
        // lies slightly equatorward of its midpoint.
        const double factor = (k == 0 || k == steps) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
        moment += factor * lat * std::cos(lat * deg);
        weight += factor * std::cos(lat * deg);
    }
    // The common Simpson factor h / 3 is left out of both sums because it cancels in this ratio.
    return moment / weight;
}

// Index of the link from source address s to destination address d (both 1-based), or -1.
int link_index(const remap_links& map, int s, int d) {
    // A linear scan that assumes nothing about the order of the links; it returns the first match,
    // so a duplicate link would go unnoticed here.
    for (std::size_t n = 0; n < map.src_address.size(); ++n) {
        if (map.src_address[n] == s && map.dst_address[n] == d) {
            return static_cast<int>(n);
        }
    }
    return -1;
}

// Weight k, counted from 0, of a link whose weights lie next to each other: with 3 weights per
// link, link 2 and k = 1 give element 7. The link must exist, so callers rule out the -1 of
// link_index first.
double weight(const remap_links& map, int link, int k) {
    return map.weights[static_cast<std::size_t>(link * map.num_wgts + k)];
}

TEST(ExampleGrid, CellAreasFollowTheSphereAndSumToItsArea) {
    const grid_cells cells = describe(src);
    double total = 0.0;
    for (double a : cells.area) {
        total += a;
    }
    // The areas are those of a unit sphere, whose whole surface is 4 pi.
    EXPECT_NEAR(total, 4.0 * pi, 1e-12);
    // Column 3, row 20: longitudes 15 to 20, latitudes 10 to 15.
    const std::size_t k = 3 + 20 * 72;
    // This area is about 0.0074, so the tolerance leaves room for a few rounding errors and
    // nothing more.
    EXPECT_NEAR(cells.area[k], area_by_half_angles(15.0, 20.0, 10.0, 15.0), 1e-16);
    EXPECT_DOUBLE_EQ(cells.center_lon[k], 17.5);
    EXPECT_DOUBLE_EQ(cells.center_lat[k], 12.5);
    // Each cell owns four consecutive corner entries, starting at 4 * k.
    const std::vector<double> lats(cells.corner_lat.begin() + 4 * k,
                                   cells.corner_lat.begin() + 4 * k + 4);
    const std::vector<double> lons(cells.corner_lon.begin() + 4 * k,
                                   cells.corner_lon.begin() + 4 * k + 4);
    // Read together with the longitudes below, the corners run counterclockwise from the
    // south-west: (15, 10), (20, 10), (20, 15), (15, 15).
    EXPECT_EQ(lats, (std::vector<double>{10.0, 10.0, 15.0, 15.0}));
    EXPECT_EQ(lons, (std::vector<double>{15.0, 20.0, 20.0, 15.0}));
}

TEST(ExampleGrid, TheMaskHasOceanAndContinents) {
    const std::vector<int> mask = ocean_mask(src);
    auto at = [&](double lon, double lat) {
        // Truncation picks the cell that starts at or before the point, so a point on an edge
        // belongs to the cell east or north of it: (20, 5) gives column 4, row 19. Longitudes must
        // lie in 0 to 360, with 360 itself excluded.
        const int i = static_cast<int>(lon / 5.0), j = static_cast<int>((lat + 90.0) / 5.0);
        return mask[static_cast<std::size_t>(i + j * 72)];
    };
    EXPECT_EQ(at(20.0, 5.0), 0);    // Africa
    EXPECT_EQ(at(100.0, 55.0), 0);  // Asia
    EXPECT_EQ(at(180.0, 0.0), 1);   // the Pacific
    EXPECT_EQ(at(330.0, 30.0), 1);  // the Atlantic
    EXPECT_EQ(at(200.0, -85.0), 0); // Antarctica
    EXPECT_EQ(at(200.0, 85.0), 1);  // the Arctic
}

TEST(ConservativeMap, OverlapsOfADestinationCellMakeUpItsAreaOnAFullyActiveSource) {
    const remap_links map = conservative_map(src, all_active(src), dst);
    std::vector<double> sums(static_cast<std::size_t>(dst.size()), 0.0);
    for (std::size_t n = 0; n < map.src_address.size(); ++n) {
        // The stride of 3 picks the first weight of each link, the area share; the other two are
        // centroid offsets that may be negative and do not belong in this sum.
        sums[static_cast<std::size_t>(map.dst_address[n] - 1)] += map.weights[3 * n];
    }
    for (int d = 0; d < dst.size(); ++d) {
        // Weight 1 is overlap / destination area, so the overlaps sum to the area exactly
        // when the weights sum to 1.
        EXPECT_NEAR(sums[static_cast<std::size_t>(d)], 1.0, 1e-14) << "destination " << d;
        EXPECT_NEAR(map.dst_frac[static_cast<std::size_t>(d)], 1.0, 1e-14);
    }
    // Seen from the other side, the destination grid covers the whole sphere, so no part of a
    // source cell may be left over.
    for (double frac : map.src_frac) {
        EXPECT_NEAR(frac, 1.0, 1e-14);
    }
}

TEST(ConservativeMap, WeightsAreTheExactOverlapsWithCentroidOffsets) {
    const remap_links map = conservative_map(src, all_active(src), dst);
    // Destination cell (0, 7): longitudes 0 to 12, latitudes -6 to 6.
    const int d = 0 + 7 * 30 + 1;
    // The denominator of the expected weights: each one is an overlap area divided by this full
    // cell area.
    const double d_area = area_by_half_angles(0.0, 12.0, -6.0, 6.0);

    // Source cell (2, 17): longitudes 10 to 15, latitudes -5 to 0; overlap 10 to 12 by -5 to 0.
    const int a = link_index(map, 2 + 17 * 72 + 1, d);
    ASSERT_GE(a, 0);
    // The overlap takes 2 of the cell's 12 degrees of longitude and the band from -5 to 0, which
    // gives a weight of about 0.0695.
    const double wa = area_by_half_angles(10.0, 12.0, -5.0, 0.0) / d_area;
    EXPECT_NEAR(weight(map, a, 0), wa, 1e-15);
    // The second weight is the first times the centroid's offset from the source centre in
    // columns, here (11 - 12.5) / 5 = -0.3, so about -0.0208.
    EXPECT_NEAR(weight(map, a, 1), wa * (11.0 - 12.5) / 5.0, 1e-15); // centroid at 11, centre 12.5
    EXPECT_NEAR(weight(map, a, 2), 0.0, 1e-15);                      // the whole source row

    // Source cell (0, 16): longitudes 0 to 5, latitudes -10 to -5; overlap 0 to 5 by -6 to -5.
    const int b = link_index(map, 0 + 16 * 72 + 1, d);
    ASSERT_GE(b, 0);
    const double wb = area_by_half_angles(0.0, 5.0, -6.0, -5.0) / d_area;
    // The offset in rows is taken between area-weighted mean latitudes, not midpoints: about 0.399
    // here, where the midpoints -5.5 and -7.5 would give 0.4.
    const double dy = (mean_latitude(-6.0, -5.0) - mean_latitude(-10.0, -5.0)) / 5.0;
    EXPECT_NEAR(weight(map, b, 0), wb, 1e-15);
    EXPECT_NEAR(weight(map, b, 1), 0.0, 1e-15);
    // The tolerance is relative to the weight and wider than for the first weight, as the expected
    // value comes from numerical integration and a difference of latitudes.
    EXPECT_NEAR(weight(map, b, 2), wb * dy, 1e-12 * wb);

    // Source cell (3, 17) starts at longitude 15, beyond the destination cell: no link.
    EXPECT_EQ(link_index(map, 3 + 17 * 72 + 1, d), -1);
}

TEST(ConservativeMap, WeightsOfEachDestinationCellSumToItsFractionOfActiveSource) {
    const std::vector<int> mask = ocean_mask(src);
    const remap_links map = conservative_map(src, mask, dst);
    const grid_cells src_cells = describe(src);
    const grid_cells dst_cells = describe(dst);
    std::vector<double> sums(static_cast<std::size_t>(dst.size()), 0.0);
    for (std::size_t n = 0; n < map.src_address.size(); ++n) {
        // A link from an inactive source cell would bring land values into the result, so the map
        // must leave such links out altogether.
        ASSERT_EQ(mask[static_cast<std::size_t>(map.src_address[n] - 1)], 1) << "link " << n;
        if (n > 0) {
            // Equal neighbours are allowed and a decrease is not, so all links of one destination
            // cell form a single run.
            ASSERT_LE(map.dst_address[n - 1], map.dst_address[n]) << "links grouped by cell";
        }
        sums[static_cast<std::size_t>(map.dst_address[n] - 1)] += map.weights[3 * n];
    }
    double covered = 0.0;
    for (int d = 0; d < dst.size(); ++d) {
        const std::size_t k = static_cast<std::size_t>(d);
        // Weights are divided by the full destination area, not by the covered part, so a cell
        // half over active source has weights summing to 0.5, the same number as its fraction.
        EXPECT_NEAR(sums[k], map.dst_frac[k], 1e-14) << "destination " << d;
        covered += map.dst_frac[k] * dst_cells.area[k];
    }
    double ocean = 0.0;
    for (std::size_t s = 0; s < mask.size(); ++s) {
        // The mask is 0 or 1 and serves as a factor, so inactive cells add no area.
        ocean += mask[s] * src_cells.area[s];
        // An active source cell must be used up entirely and an inactive one not at all, so the
        // fraction equals the mask.
        EXPECT_NEAR(map.src_frac[s], mask[s], 1e-14) << "source " << s;
    }
    // Conservation over the globe: the destination area covered by active source equals the active
    // source area itself.
    EXPECT_NEAR(covered, ocean, 1e-12);
    // The southernmost destination row lies on Antarctica: no links, fraction 0.
    for (int d = 0; d < 30; ++d) {
        // Exact equality is intended: with no links nothing is summed, so there is no rounding to
        // allow for.
        EXPECT_EQ(map.dst_frac[static_cast<std::size_t>(d)], 0.0);
    }
    // The destination mask stays 1 even where the fraction is 0; lack of coverage shows in
    // dst_frac, not in the mask.
    EXPECT_EQ(map.dst_mask, all_active(dst));
}

TEST(ConservativeMap, SecondOrderTermsOfEverySourceCellCancelOverTheSphere) {
    const std::vector<int> mask = ocean_mask(src);
    const remap_links map = conservative_map(src, mask, dst);
    const grid_cells src_cells = describe(src);
    const grid_cells dst_cells = describe(dst);
    // With "destarea" the remapped value is divided by the fraction, and a destination cell
    // counts by area times fraction: a link's contribution to the integral is weight x area.
    std::vector<double> east_west(mask.size(), 0.0), north_south(mask.size(), 0.0);
    for (std::size_t n = 0; n < map.src_address.size(); ++n) {
        const std::size_t s = static_cast<std::size_t>(map.src_address[n] - 1);
        const double area = dst_cells.area[static_cast<std::size_t>(map.dst_address[n] - 1)];
        // Weight times area is the overlap times its centroid offset, and the pieces of one source
        // cell must balance. The cell from 10 to 15 is cut at 12: widths 2 and 3 with offsets -1.5
        // and 1 from the centre 12.5 give 2 * -1.5 + 3 * 1 = 0.
        east_west[s] += map.weights[3 * n + 1] * area;
        north_south[s] += map.weights[3 * n + 2] * area;
    }
    // Round-off: the north-south offsets are differences of centroid latitudes up to 90.
    for (std::size_t s = 0; s < mask.size(); ++s) {
        // The tolerance scales with the cell's area, as the terms do; near the poles a fixed one
        // would be too loose. Inactive cells have no links and stay at exactly 0.
        EXPECT_NEAR(east_west[s], 0.0, 1e-14 * src_cells.area[s]) << "source " << s;
        EXPECT_NEAR(north_south[s], 0.0, 1e-14 * src_cells.area[s]) << "source " << s;
    }
}

TEST(ConservativeMap, SecondOrderRemapGivesTheCellMeanOfALinearField) {
    // f = a + b lon + c lat. Its mean over a source cell is its value at the cell's centroid,
    // and its index-space differences per column and per row are b * 5 and c * 5; remapped
    // second order, it must give the mean over each destination cell.
    const double a = 3.0, b = 0.02, c = -0.05;
    const remap_links map = conservative_map(src, all_active(src), dst);
    std::vector<double> out(static_cast<std::size_t>(dst.size()), 0.0);
    for (std::size_t n = 0; n < map.src_address.size(); ++n) {
        const int s = map.src_address[n] - 1;
        const int i = s % 72, j = s / 72;
        // Area does not vary with longitude within a row, so the midpoint is the mean there, while
        // latitude needs the weighted mean; the plain centre latitude would break the agreement at
        // 1e-12.
        const double f =
            a + b * (5.0 * i + 2.5) + c * mean_latitude(5.0 * j - 90.0, 5.0 * j - 85.0);
        // The offsets are counted in cells, so the gradients must be differences per cell: 0.02 *
        // 5 = 0.1 per column and -0.05 * 5 = -0.25 per row.
        out[static_cast<std::size_t>(map.dst_address[n] - 1)] +=
            map.weights[3 * n] * f + map.weights[3 * n + 1] * (b * 5.0) +
            map.weights[3 * n + 2] * (c * 5.0);
    }
    for (int d = 0; d < dst.size(); ++d) {
        const int i = d % 30, j = d / 30;
        const double mean =
            a + b * (12.0 * i + 6.0) + c * mean_latitude(12.0 * j - 90.0, 12.0 * j - 78.0);
        // Dividing by the fraction completes the "destarea" normalization; with every source cell
        // active it is 1 up to rounding.
        EXPECT_NEAR(out[static_cast<std::size_t>(d)] / map.dst_frac[static_cast<std::size_t>(d)],
                    mean, 1e-12)
            << "destination " << d;
    }
}

// The source cells whose centres lie less than a cell width from (lon, lat) in both
// directions, longitude periodic: the four that surround a point between centres.
std::set<int> surrounding(double lon, double lat) {
    std::set<int> cells;
    for (int j = 0; j < 36; ++j) {
        for (int i = 0; i < 72; ++i) {
            // The remainder lies between -180 and 180, so cells across the seam count as near:
            // centre 2.5 seen from longitude 358 is -355.5 away, which becomes 4.5.
            const double dlon = std::remainder(5.0 * i + 2.5 - lon, 360.0);
            const double dlat = 5.0 * j - 87.5 - lat;
            // The comparison is strict, so a point level with a row or column of centres would
            // find fewer than four cells, as would one closer to a pole than the outermost
            // centres.
            if (std::abs(dlon) < 5.0 && std::abs(dlat) < 5.0) {
                cells.insert(i + j * 72 + 1);
            }
        }
    }
    return cells;
}

TEST(BilinearMap, FourSurroundingActiveCellsWithWeightsThatReproduceALinearFunction) {
    const std::vector<int> mask = ocean_mask(src);
    const remap_links map = bilinear_map(src, mask, dst);
    ASSERT_EQ(map.num_wgts, 1);
    int linked = 0;
    for (int d = 0; d < dst.size(); ++d) {
        const double lon = 12.0 * (d % 30) + 6.0, lat = 12.0 * (d / 30) - 84.0;
        const std::set<int> around = surrounding(lon, lat);
        // Guards the test's own premise: destination centres run from latitude -84 to 84, inside
        // the outermost source centres at -87.5 and 87.5.
        ASSERT_EQ(around.size(), 4u) << "destination " << d;
        // One inactive cell among the four is enough for the destination cell to get no links at
        // all; the weights are not spread over the remaining ones.
        const bool all_active = std::all_of(around.begin(), around.end(), [&](int s) {
            return mask[static_cast<std::size_t>(s - 1)] == 1;
        });
        std::set<int> sources;
        double sum = 0.0, value = 0.0;
        // Scanning every link for every destination cell is slow but finds a cell's links wherever
        // they are stored.
        for (std::size_t n = 0; n < map.src_address.size(); ++n) {
            if (map.dst_address[n] != d + 1) {
                continue;
            }
            const int s = map.src_address[n] - 1;
            sources.insert(s + 1);
            // Source longitude taken on the destination's side of the periodic seam.
            const double s_lon = lon + std::remainder(5.0 * (s % 72) + 2.5 - lon, 360.0);
            const double s_lat = 5.0 * (s / 72) - 87.5;
            sum += map.weights[n];
            // A linear function comes back exactly only if the weights sum to 1 and the weighted
            // mean position of the sources is the destination centre, so this checks where the
            // weights go as well as their sum.
            value += map.weights[n] * (1.0 + 0.3 * s_lon - 0.7 * s_lat);
        }
        if (all_active) {
            ++linked;
            EXPECT_EQ(sources, around) << "destination " << d;
            EXPECT_NEAR(sum, 1.0, 1e-15) << "destination " << d;
            EXPECT_NEAR(value, 1.0 + 0.3 * lon - 0.7 * lat, 1e-12) << "destination " << d;
            EXPECT_EQ(map.dst_frac[static_cast<std::size_t>(d)], 1.0);
        } else {
            EXPECT_TRUE(sources.empty()) << "destination " << d;
            EXPECT_EQ(map.dst_frac[static_cast<std::size_t>(d)], 0.0);
        }
    }
    // With this mask both kinds of destination cell must occur, or one branch above would have
    // tested nothing.
    EXPECT_GT(linked, 0);
    EXPECT_LT(linked, dst.size());
}

TEST(ExampleFiles, ConservativeWeightsFileHasThePackageConventionsLayout) {
    testing::temp_dir dir;
    const remap_links map = conservative_map(src, ocean_mask(src), dst);
    write_weights(dir / "w.nc", map, korva_names,
                  {"a title", "Conservative remapping", "destarea", "five", "twelve"});
    const nc_reader file(dir / "w.nc");
    EXPECT_EQ(file.text_att("", "conventions"), "KORVA");
    EXPECT_EQ(file.text_att("", "map_method"), "Conservative remapping");
    EXPECT_EQ(file.text_att("", "normalization"), "destarea");
    EXPECT_EQ(file.text_att("", "source_grid"), "five");
    EXPECT_EQ(file.text_att("", "dest_grid"), "twelve");
    // 72 * 36 source cells; the 450 below is 30 * 15.
    EXPECT_EQ(file.dim("src_grid_size"), 2592u);
    EXPECT_EQ(file.dim("dst_grid_size"), 450u);
    EXPECT_EQ(file.dim("dst_grid_corners"), 4u);
    EXPECT_EQ(file.dim("src_grid_rank"), 2u);
    EXPECT_EQ(file.dim("num_wgts"), 3u);
    EXPECT_EQ(file.dim("num_links"), map.src_address.size());
    EXPECT_EQ(file.var_dims("remap_matrix"), (std::vector<std::string>{"num_links", "num_wgts"}));
    EXPECT_EQ(file.var_type("remap_matrix"), NC_DOUBLE);
    EXPECT_EQ(file.var_dims("src_grid_corner_lat"),
              (std::vector<std::string>{"src_grid_size", "src_grid_corners"}));
    EXPECT_EQ(file.var_dims("dst_address"), (std::vector<std::string>{"num_links"}));
    EXPECT_EQ(file.var_type("dst_address"), NC_INT);
    EXPECT_EQ(file.text_att("src_grid_center_lat", "units"), "degrees");
    EXPECT_EQ(file.text_att("dst_grid_corner_lat", "units"), "degrees");
    // The grid dimensions are stored with longitude first, the index that varies fastest in a cell
    // address.
    EXPECT_EQ(file.values("src_grid_dims"), (std::vector<double>{72.0, 36.0}));
    EXPECT_EQ(file.values("dst_grid_dims"), (std::vector<double>{30.0, 15.0}));
    // The weights of a link are contiguous: file position (link 1, weight 2) is weight 2 of
    // link 1.
    const std::vector<double> matrix = file.values("remap_matrix");
    // Doubles written and read as doubles keep their bits, so the comparison needs no tolerance.
    EXPECT_EQ(matrix, map.weights);
}

TEST(ExampleFiles, BilinearWeightsFileHasTheSecondConventionsLayout) {
    testing::temp_dir dir;
    const remap_links map = bilinear_map(src, ocean_mask(src), dst);
    write_weights(dir / "w.nc", map, kob_names,
                  {"a title", "Bilinear remapping", "none", "five", "twelve"});
    const nc_reader file(dir / "w.nc");
    EXPECT_EQ(file.text_att("", "conventions"), "TELV-KOB");
    EXPECT_EQ(file.text_att("", "domain_a"), "five");
    EXPECT_EQ(file.text_att("", "domain_b"), "twelve");
    EXPECT_EQ(file.dim("n_a"), 2592u);
    EXPECT_EQ(file.dim("nv_b"), 4u);
    EXPECT_EQ(file.dim("num_wgts"), 1u);
    EXPECT_EQ(file.dim("n_s"), map.src_address.size());
    EXPECT_EQ(file.var_dims("S"), (std::vector<std::string>{"n_s"}));
    EXPECT_EQ(file.var_dims("yv_a"), (std::vector<std::string>{"n_a", "nv_a"}));
    EXPECT_EQ(file.var_dims("mask_b"), (std::vector<std::string>{"n_b"}));
    EXPECT_EQ(file.var_type("mask_b"), NC_INT);
    // With a single weight per link nothing is left for the second matrix, so the variable must be
    // absent and not merely empty.
    EXPECT_FALSE(file.has_var("S2"));
    EXPECT_EQ(file.text_att("yc_b", "units"), "degrees");
    const std::vector<double> col = file.values("col");
    // The column index holds the source address as it is in the map, still counted from 1.
    EXPECT_EQ(col[0], map.src_address[0]);
}

TEST(ExampleFiles, SecondOrderWeightsOfTheSecondConventionKeepTheFirstWeightApart) {
    testing::temp_dir dir;
    const remap_links map = conservative_map(src, ocean_mask(src), dst);
    write_weights(dir / "w.nc", map, kob_names,
                  {"a title", "Conservative remapping", "destarea", "five", "twelve"});
    const nc_reader file(dir / "w.nc");
    const std::size_t links = map.src_address.size();
    EXPECT_EQ(file.dim("num_wgts"), 3u);
    // The weights after the first: 3 - 1 = 2.
    EXPECT_EQ(file.dim("num_wgts1"), 2u);
    EXPECT_EQ(file.var_dims("S2"), (std::vector<std::string>{"n_s", "num_wgts1"}));
    const std::vector<double> first = file.values("S");
    const std::vector<double> later = file.values("S2");
    // The first, middle and last link are enough to expose a wrong stride or offset; the map must
    // have at least one link.
    for (const std::size_t n : {std::size_t{0}, links / 2, links - 1}) {
        // For link 5 the map's elements 15, 16 and 17 must appear as S[5], S2[10] and S2[11].
        EXPECT_EQ(first[n], map.weights[3 * n]) << n;
        EXPECT_EQ(later[2 * n], map.weights[3 * n + 1]) << n;
        EXPECT_EQ(later[2 * n + 1], map.weights[3 * n + 2]) << n;
    }
}

TEST(ExampleFiles, InputNoiseIsReproducibleFromItsSeedAndBounded) {
    testing::temp_dir dir;
    const std::vector<int> mask = all_active(src);
    // The zero amplitude makes this the noise-free reference. All files here store doubles, since
    // rounding to float near 25 would shift values by about 1e-6 and swamp the 1e-12 margin below.
    write_input(dir / "plain.nc", src, mask, {0.0}, {NC_DOUBLE, 0.0, 0});
    write_input(dir / "a.nc", src, mask, {0.0}, {NC_DOUBLE, 0.05, 7});
    write_input(dir / "b.nc", src, mask, {0.0}, {NC_DOUBLE, 0.05, 7});
    write_input(dir / "c.nc", src, mask, {0.0}, {NC_DOUBLE, 0.05, 8});
    EXPECT_EQ(nc_reader(dir / "a.nc").var_dims("sst"),
              (std::vector<std::string>{"time", "lat", "lon"}));
    EXPECT_EQ(nc_reader(dir / "a.nc").var_type("sst"), NC_DOUBLE);
    const std::size_t cells = static_cast<std::size_t>(src.size());
    const std::vector<double> plain = nc_reader(dir / "plain.nc").values("sst");
    const std::vector<double> a = nc_reader(dir / "a.nc").values("sst");
    EXPECT_EQ(a, nc_reader(dir / "b.nc").values("sst"));
    EXPECT_NE(a, nc_reader(dir / "c.nc").values("sst"));
    std::size_t moved = 0;
    for (std::size_t k = 0; k < cells; ++k) {
        // The small margin covers the rounding of adding the noise and subtracting the reference
        // again.
        EXPECT_LE(std::abs(a[k] - plain[k]), 0.05 + 1e-12) << k;
        moved += a[k] != plain[k] ? 1 : 0;
    }
    // The bound above would also hold for a file without any noise, so most cells must really have
    // changed.
    EXPECT_GT(moved, cells / 2);
}

TEST(ExampleFiles, InputHoldsAWaveThatMovesEastOverTheOcean) {
    testing::temp_dir dir;
    const std::vector<int> mask = ocean_mask(src);
    write_input(dir / "in.nc", src, mask, {0.0, 7.0});
    const nc_reader file(dir / "in.nc");
    EXPECT_EQ(file.var_dims("sst"), (std::vector<std::string>{"time", "lat", "lon"}));
    EXPECT_EQ(file.var_type("sst"), NC_FLOAT);
    EXPECT_EQ(file.dim("time"), 2u);
    EXPECT_EQ(file.text_att("time", "units"), "days since 2000-01-01 00:00:00");
    EXPECT_EQ(file.text_att("time", "calendar"), "standard");
    EXPECT_EQ(file.text_att("sst", "units"), "degC");
    EXPECT_EQ(file.values("time"), (std::vector<double>{0.0, 7.0}));
    const std::vector<double> sst = file.values("sst");
    // The field is stored as float, and 1e20 rounded to float differs from the double 1e20, hence
    // the cast from the float literal.
    EXPECT_EQ(sst[0], static_cast<double>(1.0e20f)); // Antarctica: the fill value
    // A week later the pattern has moved 30 degrees, 6 columns, east: compare along the row
    // just north of the equator, where both cells are ocean.
    int compared = 0;
    // Stopping 6 columns before the end keeps the eastern partner in the same row, so no wrap at
    // the seam is needed. Row 18 spans latitudes 0 to 5.
    for (int i = 0; i + 6 < 72; ++i) {
        const std::size_t west = static_cast<std::size_t>(18 * 72 + i), east = west + 6;
        if (mask[west] == 1 && mask[east] == 1) {
            // Adding 2592, the cells of one level, moves to the second time; the tolerance allows
            // for values stored as float.
            EXPECT_NEAR(sst[2592 + east], sst[west], 1e-5) << "column " << i;
            ++compared;
        }
    }
    // Keeps the loop from passing with hardly any pair compared.
    EXPECT_GT(compared, 30);
    // Two cells 6 columns apart at the same time must differ clearly; a field constant along the
    // row would satisfy the shift test without moving.
    EXPECT_GT(std::abs(sst[18 * 72 + 40] - sst[18 * 72 + 46]), 1.0); // it is a wave
    // Warm near the equator, cold near the poles.
    EXPECT_GT(sst[18 * 72 + 36], 25.0);
    // Row 34 covers latitudes 80 to 85, in the same column 36 as the warm cell near the equator.
    EXPECT_LT(sst[34 * 72 + 36], 0.0);
}

TEST(ExampleFiles, RunConfigurationsAreReadByTheProgramsReader) {
    testing::temp_dir dir;
    // The two leading text lines are there to show that they do not disturb the reader.
    write_run_configuration(dir / "korva_use_in", {"first line", "second line"}, "w.nc", true,
                            "out.nc");
    const remap_inputs inputs =
        parse_remap_inputs(testing::read_text(dir / "korva_use_in"), "korva_use_in");
    EXPECT_EQ(inputs.remap_wgt, "w.nc");
    // Neither this path nor the variable name below is passed in the call above, so the writer
    // supplies both; the path is relative and points one directory up.
    EXPECT_EQ(inputs.infile, "../input.nc");
    EXPECT_FALSE(inputs.invertlat);
    EXPECT_EQ(inputs.var, "sst");
    EXPECT_TRUE(inputs.fromregular);
    EXPECT_EQ(inputs.outfile, "out.nc");
}

} // namespace
} // namespace korva::example
