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
// from the sines and cosines of the centres' latitudes and longitudes (c for cosine, s for
// sine, 1 the source, 2 the destination), evaluated in exactly this order and unclamped; the
// lowest source index wins a tie and a NaN distance is never taken. Comparing every fill with
// every source costs hours on global grids, so a KD-tree over the positions of the valid
// source centres on the unit sphere (donor_tree) leads the search to the few source cells that
// can win, and only those are ranked, by the formula above, the lower index winning among
// equal distances.
//
// Why the search always meets the donor. Let u = 2^-53, the unit roundoff. The sines and
// cosines are within one ulp, so the vector p = (coslat*coslon, coslat*sinlon, sinlat) formed
// exactly from a cell's values has |p|^2 = 1 + e with |e| <= 8u. The formula is the dot
// product p_n.p_m with its factors grouped, evaluated in seven roundings of terms whose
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
// most 9u; its box distance, three squared gaps added in five roundings, exceeds the true
// distance to the box, itself at most that of every point of the box, by at most 5u times
// that distance, so by at most 21u where it matters (up to about 4); forming r costs at most
// 9u. So the box of every cell that can win or tie, with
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

trig_centre trig_of(grid_centres grid, std::size_t k) {
    return {std::cos(grid.lat[k]), std::sin(grid.lat[k]), std::cos(grid.lon[k]),
            std::sin(grid.lon[k])};
}

double distance_argument(const trig_centre& source, const trig_centre& destination) {
    return ((destination.coslat * source.coslat) *
            ((destination.coslon * source.coslon) + (destination.sinlon * source.sinlon))) +
           (destination.sinlat * source.sinlat);
}

bool has_distance(double argument) {
    return argument >= -1.0 && argument <= 1.0;
}

// A centre whose sines and cosines hold a NaN (its coordinates are not finite) has a NaN
// distance to every other centre.
bool finite_centre(const trig_centre& c) {
    return std::isfinite(c.coslat) && std::isfinite(c.sinlat) && std::isfinite(c.coslon) &&
           std::isfinite(c.sinlon);
}

// The valid source cells with a finite centre as the points of the tree, found shared over
// team, each thread writing the points of its share of the cells.
tree_points source_points(grid_centres source, std::span<const std::uint8_t> mask,
                          thread_team* team) {
    const unsigned parts = team == nullptr ? 1 : team->size();
    std::vector<std::size_t> first_of_share(parts + 1, 0);
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, mask.size());
        first_of_share[share.part + 1] = static_cast<std::size_t>(
            std::count_if(mask.begin() + static_cast<std::ptrdiff_t>(cells.first),
                          mask.begin() + static_cast<std::ptrdiff_t>(cells.end),
                          [](std::uint8_t valid) { return valid != 0; }));
    });
    for (unsigned part = 0; part < parts; ++part) {
        first_of_share[part + 1] += first_of_share[part];
    }
    tree_points points{
        allocate_unwritten<tree_point>(first_of_share[parts], "the donor search points"),
        first_of_share[parts]};
    std::atomic<bool> any_not_finite{false};
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, mask.size());
        std::size_t point = first_of_share[share.part];
        bool not_finite = false;
        for (std::size_t m = cells.first; m < cells.end; ++m) {
            if (mask[m] != 0) {
                points.data[point] = {trig_of(source, m), static_cast<std::int32_t>(m)};
                not_finite = not_finite || !finite_centre(points.data[point].centre);
                ++point;
            }
        }
        if (not_finite) {
            any_not_finite.store(true, std::memory_order_relaxed);
        }
    });
    if (any_not_finite.load(std::memory_order_relaxed)) {
        tree_point* first = points.data.get();
        points.count = static_cast<std::size_t>(
            std::remove_if(first, first + points.count,
                           [](const tree_point& p) { return !finite_centre(p.centre); }) -
            first);
    }
    return points;
}

// The search of one destination cell's donor, as the tree's visitor: ranks the eligible
// points of the leaves it is handed as the exhaustive search ranks them, and narrows the
// search as closer cells are met (see above).
class nearest_donor {
  public:
    nearest_donor(const donor_tree& tree, const trig_centre& destination)
        : tree_(tree), destination_(destination) {}

    double radius2() const { return radius2_; }

    void leaf(std::span<const tree_point> points) {
        for (const tree_point& point : points) {
            if (!tree_.eligible(point)) {
                continue;
            }
            const double a = distance_argument(point.centre, destination_);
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
    trig_centre destination_;
    double best_ = missing_value;
    std::int32_t donor_ = -1;
    double best_argument_ = -2.0; // below every argument with a distance
    double skip_below_ = -std::numeric_limits<double>::infinity();
    double radius2_ = std::numeric_limits<double>::infinity();
};

// The cells a thread takes at once in search_donors.
constexpr std::size_t search_block = 128;

} // namespace

donor_index::donor_index(grid_centres source, grid_centres destination,
                         std::span<const std::uint8_t> source_mask, thread_team* team)
    : destination_(destination), tree_(source_points(source, source_mask, team), team) {}

void donor_index::restrict_to(std::span<const std::uint8_t> valid, thread_team* team) {
    tree_.restrict_to(valid, team);
}

std::int32_t donor_index::donor(std::size_t n) const {
    const trig_centre centre = trig_of(destination_, n);
    if (!finite_centre(centre)) {
        return -1;
    }
    const double q[3] = {sphere_coordinate(centre, 0), sphere_coordinate(centre, 1),
                         sphere_coordinate(centre, 2)};
    nearest_donor search(tree_, centre);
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

void find_donors(std::vector<std::int32_t>& donors, grid_centres source, grid_centres destination,
                 std::span<const std::uint8_t> source_mask,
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
