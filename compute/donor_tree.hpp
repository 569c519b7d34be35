#pragma once

// The KD-trees of the donor search, nanoflann's, over the centres of a set of source cells.
// Only the donor search includes this header: nanoflann is a private dependency of the compute.

#include "grid_centres.hpp"
#include "thread_team.hpp"

#include <nanoflann.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korva {

// The sines and cosines of a cell centre's latitude and longitude, as the distance formula of
// the donor search takes them.
struct trig_centre {
    double coslat, sinlat, coslon, sinlon;
};

inline trig_centre trig_of(grid_centres grid, std::size_t k) {
    return {std::cos(grid.lat[k]), std::sin(grid.lat[k]), std::cos(grid.lon[k]),
            std::sin(grid.lon[k])};
}

// A centre whose sines and cosines hold a NaN (its coordinates are not finite) has a NaN
// distance to every other centre.
inline bool finite_centre(const trig_centre& c) {
    return std::isfinite(c.coslat) && std::isfinite(c.sinlat) && std::isfinite(c.coslon) &&
           std::isfinite(c.sinlon);
}

// Coordinate k of the centre's position on the unit sphere, as the trees place it:
// (coslat * coslon, coslat * sinlon, sinlat), each rounded once.
inline double sphere_coordinate(const trig_centre& c, std::size_t k) {
    return k == 0 ? c.coslat * c.coslon : k == 1 ? c.coslat * c.sinlon : c.sinlat;
}

// A point of a donor tree: a source cell and its centre.
struct tree_point {
    trig_centre centre;
    std::int32_t cell;
};

// A point's position on the unit sphere: sphere_coordinate of its centre.
struct tree_position {
    double xyz[3];
};

// The points of one tree, as nanoflann's dataset: count of them from data, with their positions
// apart, which the build and the search read over and over.
struct tree_points {
    const tree_point* data = nullptr;
    const tree_position* positions = nullptr;
    std::size_t count = 0;

    std::size_t kdtree_get_point_count() const { return count; }
    double kdtree_get_pt(std::size_t p, std::size_t k) const { return positions[p].xyz[k]; }
    template <class box>
    bool kdtree_get_bbox(box&) const {
        return false;
    }
};

using nanoflann_tree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, tree_points>,
                                        tree_points, 3, std::uint32_t>;

// The trees over the source cells a mask marks whose centre is finite (a centre that is not a
// number has a distance to no cell): one tree for each part of the sphere, a hemisphere's
// quarter of longitude, so that the threads build them side by side (nanoflann builds a tree
// on one thread). They can be built again over other cells, in the same memory where it is
// large enough. Searches change nothing: threads may search at once.
class donor_tree {
  public:
    static constexpr std::size_t parts = 8;

    donor_tree();
    donor_tree(const donor_tree&) = delete;
    donor_tree& operator=(const donor_tree&) = delete;

    // Builds the trees of the cells that cells marks, in place of those held, shared over
    // team.
    void build(grid_centres source, std::span<const std::uint8_t> cells, thread_team* team);

    // The longest path from a root to a leaf, in nodes below the root.
    std::size_t depth() const { return depth_; }

    // The memory the trees hold.
    std::size_t bytes() const;

    // Searches the trees for the point at q with result, a nanoflann result set, in the order
    // of nanoflann's bound of the squared distance to the box of a tree's points, nearest
    // first, entering a tree only while that bound is at most result.worstDist(), and
    // stopping once result.stopped(). Before each tree result.points_from(points) names the
    // points whose indices the tree hands it.
    template <class result_set>
    void search(const double (&q)[3], result_set& result) const {
        struct tree_bound {
            double bound;
            std::size_t part;
        };
        std::array<tree_bound, parts> order;
        std::size_t trees = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            if (parts_[p].points.count == 0) {
                continue;
            }
            nanoflann_tree::distance_vector_t gaps{};
            const tree_bound entry{parts_[p].tree.computeInitialDistances(parts_[p].tree, q, gaps),
                                   p};
            std::size_t at = trees++;
            for (; at > 0 && order[at - 1].bound > entry.bound; --at) {
                order[at] = order[at - 1];
            }
            order[at] = entry;
        }
        for (std::size_t t = 0; t < trees && order[t].bound <= result.worstDist(); ++t) {
            const part& searched = parts_[order[t].part];
            result.points_from(searched.points);
            searched.tree.findNeighbors(result, q, nanoflann::SearchParams());
            if (result.stopped()) {
                return;
            }
        }
    }

  private:
    struct part {
        part();
        tree_points points;
        nanoflann_tree tree; // over points
    };

    std::unique_ptr<tree_point[]> data_;
    std::unique_ptr<tree_position[]> positions_;
    std::size_t capacity_ = 0;
    std::array<part, parts> parts_;
    std::size_t depth_ = 0;
};

} // namespace korva
