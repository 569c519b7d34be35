#include "donor_search.hpp"

#include "allocate.hpp"
#include "destination_validity.hpp"
#include "missing_value.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>

namespace korva {

// The donor of a destination cell is the valid source cell with the smallest
//     d = acos(((c2lat*c1lat) * ((c2lon*c1lon) + (s2lon*s1lon))) + (s2lat*s1lat))
// evaluated in exactly this order and unclamped; the lowest source index wins a tie and a NaN
// distance is never taken. Comparing every fill with every source costs hours on global grids,
// so a KD-tree over the unit vectors of the valid source centres (donor_tree) leads the search
// to the few source cells that can win, and only those are ranked, by the formula above, the
// lower index winning among equal distances.
//
// Why the search always meets the donor. Let u = 2^-53, the unit roundoff. The tables hold
// sines and cosines within one ulp, so the vector p = (coslat*coslon, coslat*sinlon, sinlat)
// formed exactly from a cell's table values has |p|^2 = 1 + e with |e| <= 8u. The formula is
// the dot product p_n.p_m with its factors grouped, evaluated in seven roundings of terms whose
// magnitudes add up to at most one, so the computed argument a is within 7u of p_n.p_m. As
// |p_n - p_m|^2 = |p_n|^2 + |p_m|^2 - 2 p_n.p_m, every source cell has
//     |p_n - p_m|^2 <= 2 (1 - a) + 30u.
// Near a = 1 the arc cosine magnifies any error without bound, so the search works with a,
// which acos maps monotonically: acos falls with slope at most -1 and the library computes it
// within one ulp (at most 4u below 4). Take any cell met so far whose distance is a number,
// with argument a* (-1 <= a* <= 1): the donor's distance is at most acos(a*), and a cell with
// a < a* - 8u has a distance strictly above it, so it can neither win nor tie. Every cell that
// can has a >= a* - 8u and so |p_n - p_m|^2 <= 2 (1 - a*) + 46u.
// The search skips the arc cosine of a cell with a < a* - s, s = 2^-46 = 128u, and leaves out
// the tree's boxes farther than the squared radius r = 2 (1 - a*) + margin, margin 2^-43 =
// 1024u, with a* the largest such argument met so far (a* only grows, so r only shrinks, and
// a cell that can be the donor in the end can be one at every step). The tree holds the
// vectors rounded once per component, each within u of p's, which moves |p_n - p_m|^2 by at
// most 9u; its box distance, five roundings of three squared gaps of at most 2, exceeds the
// true distance to the box, itself at most that of every point of the box, by at most 21u;
// forming r costs at most 9u. So the box of every cell that can win or tie, with
// a >= a* - s, lies at a computed distance of at most 2 (1 - a*) + 2s + 30u + 30u, within
// r - margin + 2s + 69u < r. The skip holds sixteen times the 8u the argument needs, so that
// an arc cosine up to 64u off (sixteen ulps near pi) stays covered, and the margin three times
// the 2s + 69u it needs. A wider radius only adds cells, which the formula then ranks exactly.
//
// A cell of distance NaN (an argument pushed beyond +-1 by rounding, as coincident centres
// can give) says nothing about the donor; until a cell with a distance that is a number is
// met, the radius stays unbounded, so the search goes on until one is met or every eligible
// source has been seen.

namespace {

constexpr double skip_below = 0x1p-46; // s above
constexpr double margin = 0x1p-43;

double distance_argument(const trig_tables& grid1, std::size_t m, const trig_tables& grid2,
                         std::size_t n) {
    return ((grid2.coslat[n] * grid1.coslat[m]) *
            ((grid2.coslon[n] * grid1.coslon[m]) + (grid2.sinlon[n] * grid1.sinlon[m]))) +
           (grid2.sinlat[n] * grid1.sinlat[m]);
}

bool has_distance(double argument) {
    return argument >= -1.0 && argument <= 1.0;
}

// A cell whose table holds a NaN or an infinity has a NaN distance to every other cell.
bool finite_centre(const trig_tables& grid, std::size_t k) {
    return std::isfinite(grid.coslat[k]) && std::isfinite(grid.sinlat[k]) &&
           std::isfinite(grid.coslon[k]) && std::isfinite(grid.sinlon[k]);
}

void centre_vector(const trig_tables& grid, std::size_t k, double (&xyz)[3]) {
    xyz[0] = grid.coslat[k] * grid.coslon[k];
    xyz[1] = grid.coslat[k] * grid.sinlon[k];
    xyz[2] = grid.sinlat[k];
}

bool usable(const trig_tables& grid1, std::span<const std::uint8_t> source_mask, std::size_t m) {
    return source_mask[m] != 0 && finite_centre(grid1, m);
}

// The valid source cells with a finite centre as the points of the tree.
std::vector<tree_point> source_points(const trig_tables& grid1,
                                      std::span<const std::uint8_t> source_mask) {
    std::size_t count = 0;
    for (std::size_t m = 0; m < source_mask.size(); ++m) {
        count += usable(grid1, source_mask, m) ? 1 : 0;
    }
    std::vector<tree_point> points;
    allocate(points, count, "the donor search points");
    std::size_t point = 0;
    for (std::size_t m = 0; m < source_mask.size(); ++m) {
        if (usable(grid1, source_mask, m)) {
            centre_vector(grid1, m, points[point].xyz);
            points[point].cell = static_cast<std::int32_t>(m);
            ++point;
        }
    }
    return points;
}

// The search of one destination cell's donor, as the tree's visitor: ranks the eligible
// points of the leaves it is handed as the exhaustive search ranks them, and narrows the
// search as closer cells are met (see above).
class nearest_donor {
  public:
    nearest_donor(const donor_tree& tree, const trig_tables& grid1, const trig_tables& grid2,
                  std::size_t n)
        : tree_(tree), grid1_(grid1), grid2_(grid2), n_(n) {}

    double radius2() const { return radius2_; }

    void leaf(std::span<const tree_point> points) {
        for (const tree_point& point : points) {
            if (!tree_.eligible(point)) {
                continue;
            }
            const double a =
                distance_argument(grid1_, static_cast<std::size_t>(point.cell), grid2_, n_);
            if (a < skip_below_) {
                continue;
            }
            if (has_distance(a) && a > best_argument_) {
                best_argument_ = a;
                skip_below_ = a - skip_below;
                radius2_ = 2.0 * (1.0 - a) + margin;
            }
            const double d = std::acos(a);
            if (d < best_ || (d == best_ && point.cell < donor_)) {
                best_ = d;
                donor_ = point.cell;
            }
        }
    }

    std::int32_t donor() const { return donor_; }

  private:
    const donor_tree& tree_;
    const trig_tables& grid1_;
    const trig_tables& grid2_;
    std::size_t n_;
    double best_ = missing_value;
    std::int32_t donor_ = -1;
    double best_argument_ = -2.0; // below every argument with a distance
    double skip_below_ = -std::numeric_limits<double>::infinity();
    double radius2_ = std::numeric_limits<double>::infinity();
};

// The cells a thread takes at once in search_donors.
constexpr std::size_t search_block = 128;

} // namespace

void allocate_trig_tables(trig_tables& tables, std::size_t size) {
    allocate(tables.coslat, size, "coslat");
    allocate(tables.sinlat, size, "sinlat");
    allocate(tables.coslon, size, "coslon");
    allocate(tables.sinlon, size, "sinlon");
}

void fill_trig_tables(trig_tables& tables, std::span<const double> center_lat,
                      std::span<const double> center_lon, work_share share) {
    const item_range cells = items_of(share, center_lat.size());
    for (std::size_t k = cells.first; k < cells.end; ++k) {
        tables.coslat[k] = std::cos(center_lat[k]);
        tables.sinlat[k] = std::sin(center_lat[k]);
        tables.coslon[k] = std::cos(center_lon[k]);
        tables.sinlon[k] = std::sin(center_lon[k]);
    }
}

void fill_trig_tables(trig_tables& tables, std::span<const double> center_lat,
                      std::span<const double> center_lon) {
    allocate_trig_tables(tables, center_lat.size());
    fill_trig_tables(tables, center_lat, center_lon, work_share{});
}

donor_index::donor_index(const trig_tables& source, const trig_tables& destination,
                         std::span<const std::uint8_t> source_mask, thread_team* team)
    : source_(source), destination_(destination), tree_(source_points(source, source_mask), team) {
}

void donor_index::restrict_to(std::span<const std::uint8_t> valid, thread_team* team) {
    tree_.restrict_to(valid, team);
}

std::int32_t donor_index::donor(std::size_t n) const {
    if (!finite_centre(destination_, n)) {
        return -1;
    }
    double q[3];
    centre_vector(destination_, n, q);
    nearest_donor search(tree_, source_, destination_, n);
    tree_.search(q, search);
    return search.donor();
}

std::size_t donor_index::bytes(std::size_t cells) {
    return donor_tree::bytes(cells);
}

void search_donors(std::span<std::int32_t> donors,
                   const std::function<std::int32_t(std::size_t)>& donor_of, thread_team* team,
                   progress* shown) {
    const std::size_t count = donors.size();
    std::atomic<std::size_t> next_block{0};
    run_shared(team, [&](work_share share) {
        for (;;) {
            const std::size_t first = search_block * next_block.fetch_add(1);
            if (first >= count) {
                return;
            }
            const std::size_t end = std::min(first + search_block, count);
            for (std::size_t n = first; n < end; ++n) {
                donors[n] = donor_of(n);
            }
            if (shown != nullptr && share.part == 0) {
                shown->advance(end);
            }
        }
    });
    if (shown != nullptr) {
        shown->advance(count);
    }
}

void find_donors(std::vector<std::int32_t>& donors, const donor_index& index,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress,
                 thread_team* team) {
    const std::size_t destination_size = destination_mask.size();
    allocate(donors, destination_size, "grid1_add_nearest");
    korva::progress searched(progress, "donor search", "cells", destination_size);
    search_donors(
        donors,
        [&](std::size_t n) {
            return lacks_data(destination_mask[n], source_coverage[n]) ? index.donor(n) : -1;
        },
        team, &searched);
}

void find_donors(std::vector<std::int32_t>& donors, const trig_tables& source,
                 const trig_tables& destination, std::span<const std::uint8_t> source_mask,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress,
                 thread_team* team) {
    const donor_index index(source, destination, source_mask, team);
    find_donors(donors, index, destination_mask, source_coverage, progress, team);
}

void fill_from_donors(std::span<double> result, std::span<const std::int32_t> donors,
                      std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage, std::span<const double> source_level,
                      work_share share) {
    const item_range cells = items_of(share, result.size());
    for (std::size_t n = cells.first; n < cells.end; ++n) {
        if (lacks_data(destination_mask[n], source_coverage[n])) {
            const std::int32_t donor = donors[n];
            result[n] = donor >= 0 ? source_level[static_cast<std::size_t>(donor)] : missing_value;
        }
    }
}

} // namespace korva
