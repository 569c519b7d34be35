#include "donor_search.hpp"

#include "allocate.hpp"
#include "destination_validity.hpp"
#include "missing_value.hpp"

#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

namespace korva {

// The donor of a destination cell is the valid source cell with the smallest
//     d = acos(((c2lat*c1lat) * ((c2lon*c1lon) + (s2lon*s1lon))) + (s2lat*s1lat))
// evaluated in exactly this order and unclamped; the lowest source index wins a tie and a NaN
// distance is never taken. Comparing every fill with every source costs hours on global grids,
// so a KD-tree over the unit vectors of the valid source centres picks the few source cells
// that can win, and only those are compared, by the formula above in increasing index order.
//
// Why the candidates always hold the donor. Let u = 2^-53, the unit roundoff. The tables hold
// sines and cosines within one ulp, so the vector p = (coslat*coslon, coslat*sinlon, sinlat)
// formed exactly from a cell's table values has |p|^2 = 1 + e with |e| <= 8u. The formula is
// the dot product p_n.p_m with its factors grouped, evaluated in seven roundings of terms whose
// magnitudes add up to at most one, so the computed argument a is within 7u of p_n.p_m. As
// |p_n - p_m|^2 = |p_n|^2 + |p_m|^2 - 2 p_n.p_m, every source cell has
//     |p_n - p_m|^2 <= 2 (1 - a) + 30u.
// Near a = 1 the arc cosine magnifies any error without bound, so the search works with a,
// which acos maps monotonically: acos falls with slope at most -1 and the library computes it
// within one ulp (at most 4u below 4). Take any candidate whose distance is a number, with
// argument a* (-1 <= a* <= 1): the donor's distance is at most acos(a*), and a cell with
// a < a* - 8u has a distance strictly above it, so it can neither win nor tie. Every cell that
// can has a >= a* - 8u and so |p_n - p_m|^2 <= 2 (1 - a*) + 46u.
// The tree works on the vectors rounded once per component (each within 1.01u of p) and
// rounds its own arithmetic: its squared distance of a cell exceeds |p_n - p_m|^2 by at most
// 30u, its per-dimension box terms carry at most 12u each, forming 2 (1 - a*) plus the margin
// costs at most 9u, and the running box bound it prunes by drifts by at most 32u per tree
// level (one addition and one subtraction of values up to 16). All cells that can be the
// donor thus lie within the tree's squared radius 2 (1 - a*) + (128 + 32 depth) u. The search
// uses eight times that margin, so that even an arc cosine some fifty ulps off stays covered;
// a wider radius only adds candidates, which the formula then ranks exactly.
//
// A candidate of distance NaN (an argument pushed beyond +-1 by rounding, as coincident
// centres can give) says nothing about the donor; then the nearest neighbours are widened
// until one has a distance that is a number or every valid source has been seen.

namespace {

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

struct unit_vector {
    double xyz[3];
};

unit_vector centre_vector(const trig_tables& grid, std::size_t k) {
    return {{grid.coslat[k] * grid.coslon[k], grid.coslat[k] * grid.sinlon[k], grid.sinlat[k]}};
}

// The valid source cells with a finite centre, in increasing cell index, as the point set of
// the tree (the dataset interface nanoflann asks for).
struct source_points {
    std::vector<double> xyz;         // three coordinates per point
    std::vector<std::int32_t> cells; // the source cell of each point

    std::size_t kdtree_get_point_count() const { return cells.size(); }
    double kdtree_get_pt(std::size_t point, std::size_t dim) const { return xyz[3 * point + dim]; }
    template <class bounding_box>
    bool kdtree_get_bbox(bounding_box&) const {
        return false;
    }
};

void collect_sources(source_points& points, const trig_tables& grid1,
                     std::span<const std::uint8_t> source_mask) {
    const auto usable = [&](std::size_t m) {
        return source_mask[m] != 0 && finite_centre(grid1, m);
    };
    std::size_t count = 0;
    for (std::size_t m = 0; m < source_mask.size(); ++m) {
        count += usable(m) ? 1 : 0;
    }
    allocate(points.xyz, 3 * count, "the donor search points");
    allocate(points.cells, count, "the donor search cells");
    std::size_t point = 0;
    for (std::size_t m = 0; m < source_mask.size(); ++m) {
        if (usable(m)) {
            const unit_vector v = centre_vector(grid1, m);
            std::copy(v.xyz, v.xyz + 3, points.xyz.begin() + 3 * point);
            points.cells[point] = static_cast<std::int32_t>(m);
            ++point;
        }
    }
}

using source_tree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, source_points>,
                                        source_points, 3, std::uint32_t>;
using tree_node = source_tree::Node;

std::size_t tree_depth(const tree_node* node) {
    if (node == nullptr || (node->child1 == nullptr && node->child2 == nullptr)) {
        return 0;
    }
    return 1 + std::max(tree_depth(node->child1), tree_depth(node->child2));
}

// The extra squared radius that covers the rounding argued above, for a tree of this depth.
double search_margin(const source_tree& tree) {
    const double u = 0x1p-53;
    return 8.0 * (128.0 + 32.0 * static_cast<double>(tree_depth(tree.root_node))) * u;
}

// What one destination cell's search reads. When valid is not empty, only the source cells it
// marks may be the donor, and never the excluded one: the others are passed over as if they
// had no distance.
struct donor_query {
    const trig_tables& grid1;
    const trig_tables& grid2;
    const source_points& points;
    const source_tree& tree;
    double margin;
    std::span<const std::uint8_t> valid;
    std::int32_t excluded = -1; // a cell that may not be the donor either

    bool eligible(std::size_t m) const {
        return (valid.empty() || valid[m] != 0) && static_cast<std::int32_t>(m) != excluded;
    }
};

// Receives the tree points within the radius and keeps the donor the exhaustive search keeps
// among them: the smallest distance, on a tie the lowest source cell, never a NaN distance.
// Follows nanoflann's result-set interface; the tree calls addPoint only for points closer
// than worstDist().
class nearest_in_radius {
  public:
    nearest_in_radius(const donor_query& query, std::size_t n, double radius)
        : query_(query), n_(n), radius_(radius) {}

    std::size_t size() const { return donor_ < 0 ? 0 : 1; }
    bool full() const { return true; }
    double worstDist() const { return radius_; }
    bool addPoint(double, std::uint32_t point) {
        const std::int32_t cell = query_.points.cells[point];
        if (!query_.eligible(static_cast<std::size_t>(cell))) {
            return true;
        }
        const double d = std::acos(
            distance_argument(query_.grid1, static_cast<std::size_t>(cell), query_.grid2, n_));
        if (d < best_ || (d == best_ && cell < donor_)) {
            best_ = d;
            donor_ = cell;
        }
        return true;
    }

    std::int32_t donor() const { return donor_; }

  private:
    const donor_query& query_;
    std::size_t n_;
    double radius_;
    double best_ = missing_value;
    std::int32_t donor_ = -1;
};

// The largest argument with a distance among the nearest eligible tree neighbours of
// destination n, or NaN when no eligible source has a distance to it: the neighbours are
// widened until one of them has a distance that is a number.
double best_argument(const donor_query& query, std::size_t n, const unit_vector& v,
                     donor_scratch& scratch) {
    const std::size_t count = query.points.cells.size();
    for (std::size_t k = 1;; k = std::min(2 * k, count)) {
        if (scratch.points.size() < k) {
            allocate(scratch.points, k, "the donor search neighbours");
            allocate(scratch.distances, k, "the donor search neighbour distances");
        }
        const std::size_t found =
            query.tree.knnSearch(v.xyz, k, scratch.points.data(), scratch.distances.data());
        double best = std::nan("");
        for (std::size_t i = 0; i < found; ++i) {
            const std::size_t m = static_cast<std::size_t>(query.points.cells[scratch.points[i]]);
            if (!query.eligible(m)) {
                continue;
            }
            const double a = distance_argument(query.grid1, m, query.grid2, n);
            if (has_distance(a) && (std::isnan(best) || a > best)) {
                best = a;
            }
        }
        if (!std::isnan(best) || k == count) {
            return best;
        }
    }
}

std::int32_t donor_of(const donor_query& query, donor_scratch& scratch, std::size_t n) {
    if (!finite_centre(query.grid2, n)) {
        return -1;
    }
    const unit_vector v = centre_vector(query.grid2, n);
    const double a_best = best_argument(query, n, v, scratch);
    if (std::isnan(a_best)) {
        return -1;
    }
    nearest_in_radius candidates(query, n, 2.0 * (1.0 - a_best) + query.margin);
    query.tree.radiusSearchCustomCallback(v.xyz, candidates);
    return candidates.donor();
}

} // namespace

void fill_trig_tables(trig_tables& tables, std::span<const double> center_lat,
                      std::span<const double> center_lon) {
    const std::size_t size = center_lat.size();
    allocate(tables.coslat, size, "coslat");
    allocate(tables.sinlat, size, "sinlat");
    allocate(tables.coslon, size, "coslon");
    allocate(tables.sinlon, size, "sinlon");
    for (std::size_t k = 0; k < size; ++k) {
        tables.coslat[k] = std::cos(center_lat[k]);
        tables.sinlat[k] = std::sin(center_lat[k]);
        tables.coslon[k] = std::cos(center_lon[k]);
        tables.sinlon[k] = std::sin(center_lon[k]);
    }
}

struct donor_index::search {
    search(const trig_tables& source, const trig_tables& destination,
           std::span<const std::uint8_t> source_mask)
        : source(source), destination(destination) {
        collect_sources(points, source, source_mask);
    }

    const trig_tables& source;
    const trig_tables& destination;
    source_points points;
    // Built once the points are collected; none without points.
    std::unique_ptr<source_tree> tree;
    double margin = 0.0;
};

donor_index::donor_index(const trig_tables& source, const trig_tables& destination,
                         std::span<const std::uint8_t> source_mask)
    : search_(std::make_unique<search>(source, destination, source_mask)) {
    if (!search_->points.cells.empty()) {
        search_->tree = std::make_unique<source_tree>(3, search_->points);
        search_->margin = search_margin(*search_->tree);
    }
}

donor_index::~donor_index() = default;

std::int32_t donor_index::donor(std::size_t n, donor_scratch& scratch,
                                std::span<const std::uint8_t> valid, std::int32_t excluded) const {
    const search& s = *search_;
    if (!s.tree) {
        return -1;
    }
    const donor_query query{s.source, s.destination, s.points, *s.tree, s.margin, valid, excluded};
    return donor_of(query, scratch, n);
}

void find_donors(std::vector<std::int32_t>& donors, donor_index& index,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress) {
    const std::size_t destination_size = destination_mask.size();
    allocate(donors, destination_size, "grid1_add_nearest");
    std::fill(donors.begin(), donors.end(), -1);
    korva::progress searched(progress, "donor search", "cells", destination_size);
    donor_scratch scratch;
    for (std::size_t n = 0; n < destination_size; ++n) {
        if (lacks_data(destination_mask[n], source_coverage[n])) {
            donors[n] = index.donor(n, scratch);
        }
        searched.advance(n + 1);
    }
}

void find_donors(std::vector<std::int32_t>& donors, const trig_tables& source,
                 const trig_tables& destination, std::span<const std::uint8_t> source_mask,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress) {
    donor_index index(source, destination, source_mask);
    find_donors(donors, index, destination_mask, source_coverage, progress);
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
