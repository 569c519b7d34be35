#include "donor_search.hpp"

#include "allocate.hpp"
#include "destination_validity.hpp"
#include "donor_tree.hpp"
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
// every source costs hours on global grids, so KD-trees (nanoflann's, one for each part of the
// sphere: donor_tree) over the positions of the source centres on the unit sphere lead the
// search to the few source cells that can win, and only those are ranked, by the formula
// above, the lower index winning among equal distances.
//
// The search. It takes the trees in the order of nanoflann's bound at their root, nearest
// first, and enters one only while that bound is at most the squared radius of the result set
// (nearest_donor). In a tree, nanoflann descends from the root into the child on the query's
// side of each node's cut first; it enters the other child only while its running bound of
// the squared distance to that child's points is at most the radius, and hands the result set
// every point of a leaf it reaches whose squared distance is below the radius as it stood when
// the leaf was reached. The radius is unbounded until a cell with a distance that is a number
// is met, and then r = 2 (1 - a*) + margin, with a* the largest argument with a distance met
// so far, in any tree.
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
// The search skips the arc cosine of a cell with a < a* - s, s = 2^-46 = 128u, and must meet
// every cell with a >= a* - s, whose |p_n - p_m|^2 <= 2 (1 - a*) + 2s + 30u (a* only grows,
// so r only shrinks, and a cell that can be the donor in the end can be one at every step).
// The tree and the query hold the vectors rounded once per component, each within u of p's,
// which moves |p_n - p_m|^2 by at most 9u. A point's squared distance, three squared
// differences added, carries five roundings: at most 21u where it matters (up to about 4).
// A node's running bound is, in exact arithmetic, a sum of one squared gap per coordinate
// between the query and a plane that every point below the node lies beyond (a cut lies
// between the largest coordinate of one child's points and the smallest of the other's; at
// the root, the box of the tree's points), so at most the squared distance of each of its
// points. Computed, each squared gap carries three roundings (13u in all), the root's sum of
// them two more (24u), and each node on the way down one addition and one subtraction of
// values up to 16 (32u per node, over at most the depth D of the deepest tree). Forming r costs at
// most 8u. So every cell with a >= a* - s is handed over while r holds 2s + 84u + 32Du more than 2
// (1 - a*): margin = 2^-43 + 2^-47 D = (1024 + 64 D) u holds at least twice that, and the skip
// sixteen times the 8u the argument needs, so that an arc cosine up to 64u off (sixteen ulps near
// pi) stays covered. A wider radius only adds cells, which the formula then ranks exactly.
//
// A cell of distance NaN (an argument pushed beyond +-1 by rounding, as coincident centres
// can give) says nothing about the donor; until a cell with a distance that is a number is
// met, the radius stays unbounded, so the search goes on until one is met or every eligible
// source has been seen.

namespace {

constexpr double skip_below = 0x1p-46; // s above

double search_margin(std::size_t depth) {
    return 0x1p-43 + 0x1p-47 * static_cast<double>(depth);
}

double distance_argument(const trig_centre& source, const trig_centre& destination) {
    return ((destination.coslat * source.coslat) *
            ((destination.coslon * source.coslon) + (destination.sinlon * source.sinlon))) +
           (destination.sinlat * source.sinlat);
}

bool has_distance(double argument) {
    return argument >= -1.0 && argument <= 1.0;
}

// The search of one destination cell's donor, as nanoflann's result set: ranks the points it
// is handed, of those valid marks when it is not empty, as the exhaustive search ranks them,
// and narrows the search as closer cells are met (see above). A restricted search stops once
// it has passed over more than pass_limit points that valid does not mark.
class nearest_donor {
  public:
    nearest_donor(const trig_centre& destination, double margin,
                  std::span<const std::uint8_t> valid)
        : destination_(destination), margin_(margin), valid_(valid) {}

    // What donor_tree::search calls.
    void points_from(const tree_points& points) { points_ = points.data; }
    bool stopped() const { return passed_over_ > donor_index::pass_limit; }

    // The result-set interface nanoflann's search calls.
    double worstDist() const { return radius2_; }
    bool full() const { return true; }
    bool addPoint(double, std::uint32_t index) {
        const tree_point& point = points_[index];
        if (!valid_.empty() && valid_[static_cast<std::size_t>(point.cell)] == 0) {
            return ++passed_over_ <= donor_index::pass_limit;
        }
        const double a = distance_argument(point.centre, destination_);
        if (a < skip_below_) {
            return true;
        }
        if (has_distance(a) && a > best_argument_) {
            best_argument_ = a;
            skip_below_ = a - skip_below;
            radius2_ = 2.0 * (1.0 - a) + margin_;
        }
        const double d = std::acos(a);
        if (d < best_ || (d == best_ && point.cell < donor_)) {
            best_ = d;
            donor_ = point.cell;
        }
        return true;
    }

    std::int32_t donor() const { return stopped() ? donor_index::unresolved : donor_; }

  private:
    const tree_point* points_ = nullptr;
    trig_centre destination_;
    double margin_;
    std::span<const std::uint8_t> valid_;
    double best_ = missing_value;
    std::int32_t donor_ = -1;
    double best_argument_ = -2.0; // below every argument with a distance
    double skip_below_ = -std::numeric_limits<double>::infinity();
    double radius2_ = std::numeric_limits<double>::infinity();
    std::size_t passed_over_ = 0;
};

// The cells a thread takes at once in search_donors.
constexpr std::size_t search_block = 128;

// True when some destination cell lacks data.
bool any_lacks_data(std::span<const std::uint8_t> destination_mask,
                    std::span<const double> source_coverage, thread_team* team) {
    std::atomic<bool> any{false};
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, destination_mask.size());
        for (std::size_t n = cells.first; n < cells.end; ++n) {
            if (lacks_data(destination_mask[n], source_coverage[n])) {
                any.store(true, std::memory_order_relaxed);
                return;
            }
        }
    });
    return any.load(std::memory_order_relaxed);
}

} // namespace

donor_index::donor_index(grid_centres source, grid_centres destination)
    : source_(source), destination_(destination), tree_(std::make_unique<donor_tree>()) {}

donor_index::donor_index(grid_centres source, grid_centres destination,
                         std::span<const std::uint8_t> cells, thread_team* team)
    : donor_index(source, destination) {
    index(cells, team);
}

donor_index::~donor_index() = default;

void donor_index::index(std::span<const std::uint8_t> cells, thread_team* team) {
    tree_->build(source_, cells, team);
}

std::int32_t donor_index::search(std::size_t n, std::span<const std::uint8_t> valid) const {
    const trig_centre centre = trig_of(destination_, n);
    if (!finite_centre(centre)) {
        return -1;
    }
    const double q[3] = {sphere_coordinate(centre, 0), sphere_coordinate(centre, 1),
                         sphere_coordinate(centre, 2)};
    nearest_donor result(centre, search_margin(tree_->depth()), valid);
    tree_->search(q, result);
    return result.donor();
}

std::int32_t donor_index::donor(std::size_t n) const {
    return search(n, {});
}

std::int32_t donor_index::restricted_donor(std::size_t n,
                                           std::span<const std::uint8_t> valid) const {
    return search(n, valid);
}

std::size_t donor_index::bytes() const {
    return tree_->bytes();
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

std::unique_ptr<donor_index> find_donors(std::vector<std::int32_t>& donors, grid_centres source,
                                         grid_centres destination,
                                         std::span<const std::uint8_t> source_mask,
                                         std::span<const std::uint8_t> destination_mask,
                                         std::span<const double> source_coverage,
                                         progress_target progress, thread_team* team) {
    const std::size_t destination_size = destination_mask.size();
    allocate(donors, destination_size, "grid1_add_nearest");
    korva::progress searched(progress, "donor search", "cells", destination_size);
    if (!any_lacks_data(destination_mask, source_coverage, team)) {
        std::fill(donors.begin(), donors.end(), -1);
        searched.advance(destination_size);
        return nullptr;
    }
    auto index = std::make_unique<donor_index>(source, destination, source_mask, team);
    search_donors(
        donors,
        [&](std::size_t n) {
            return lacks_data(destination_mask[n], source_coverage[n]) ? index->donor(n) : -1;
        },
        team, &searched);
    return index;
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
