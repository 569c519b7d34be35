#pragma once

// The KD-tree of the donor search, nanoflann's, over the centres of a set of source cells.
// Only the donor search includes this header: nanoflann is a private dependency of the compute.

#include "grid_centres.hpp"
#include "thread_team.hpp"

#include <nanoflann.hpp>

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

// Coordinate k of the centre's position on the unit sphere, as the tree places it:
// (coslat * coslon, coslat * sinlon, sinlat), each rounded once.
inline double sphere_coordinate(const trig_centre& c, std::size_t k) {
    return k == 0 ? c.coslat * c.coslon : k == 1 ? c.coslat * c.sinlon : c.sinlat;
}

// A point of the donor tree: a source cell and its centre.
struct tree_point {
    trig_centre centre;
    std::int32_t cell;
};

// A point's position on the unit sphere, as the tree places it.
struct tree_position {
    double xyz[3];
};

// The points of a tree, as nanoflann's dataset: count of them (room for capacity), each with
// its position apart, which the tree's build reads over and over.
struct tree_points {
    std::unique_ptr<tree_position[]> positions;
    std::unique_ptr<tree_point[]> data;
    std::size_t capacity = 0;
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

// The tree over the source cells a mask marks whose centre is finite (a centre that is not a
// number has a distance to no cell). It can be built again over other cells, reusing its
// memory. Searches change nothing: threads may search at once.
class donor_tree {
  public:
    donor_tree();
    donor_tree(const donor_tree&) = delete;
    donor_tree& operator=(const donor_tree&) = delete;

    // Builds the tree of the cells that cells marks, in place of the one held; the points are
    // gathered shared over team, the tree is built on the calling thread.
    void build(grid_centres source, std::span<const std::uint8_t> cells, thread_team* team);

    const tree_points& points() const { return points_; }
    const nanoflann_tree& tree() const { return tree_; }

    // The longest path from the root to a leaf, in nodes below the root.
    std::size_t depth() const { return depth_; }

    // The memory the tree holds.
    std::size_t bytes() const;

  private:
    tree_points points_;
    nanoflann_tree tree_; // over points_
    std::size_t depth_ = 0;
};

} // namespace korva
