#pragma once

#include "thread_team.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korva {

// The sines and cosines of a cell centre's latitude and longitude, as the distance formula of
// the donor search takes them.
struct trig_centre {
    double coslat, sinlat, coslon, sinlon;
};

// Coordinate k of the centre's position on the unit sphere, as the tree places it:
// (coslat * coslon, coslat * sinlon, sinlat).
inline double sphere_coordinate(const trig_centre& c, int k) {
    return k == 0 ? c.coslat * c.coslon : k == 1 ? c.coslat * c.sinlon : c.sinlat;
}

// A point of the donor tree: a source cell and its centre.
struct tree_point {
    trig_centre centre;
    std::int32_t cell;
};

// The points handed to a tree: count of them at data.
struct tree_points {
    std::unique_ptr<tree_point[]> data;
    std::size_t count = 0;
};

// A static KD-tree over the positions of points on the unit sphere whose searches can be
// restricted to the points of some cells. Every level of the tree halves the points of the
// level above at their median along the longest side of the node's part of space, down to
// leaves of at most leaf_size points: node i of depth d (counted from 0 at each depth) holds
// the points [floor(i n / 2^d), floor((i + 1) n / 2^d)) of the tree's order. Each node keeps
// the bounding box of its eligible points: every point, or after restrict_to only those of the
// cells a mask marks. A node without eligible points has an empty box and costs a search one
// look, so the searches of a mask that leaves whole regions without eligible points go around
// them.
class donor_tree {
  public:
    static constexpr std::size_t leaf_size = 16;

    // Builds the tree over points, which it keeps in its own order; the work is shared over
    // team. Every point is eligible.
    donor_tree(tree_points points, thread_team* team);

    // Makes the points whose cell valid marks the eligible ones (valid is indexed by cell and
    // must stay unchanged while the tree searches with it), or, with valid empty, every point.
    void restrict_to(std::span<const std::uint8_t> valid, thread_team* team);

    bool eligible(const tree_point& point) const {
        return valid_.empty() || valid_[static_cast<std::size_t>(point.cell)] != 0;
    }

    // Calls visit.leaf(points) with the points of every leaf whose box holds eligible points
    // and lies within the squared distance visit.radius2() of q, as box_distance computes it
    // when the search reaches it. At each node the child whose box is nearer is searched
    // first, then the other if it is still within visit.radius2(), which the visits may lower.
    // The leaves' points include those that are not eligible.
    template <class visitor>
    void search(const double (&q)[3], visitor& visit) const {
        if (!points_.empty() && !boxes_[0].empty()) {
            descend(q, visit, 0, 0, 0);
        }
    }

    // The memory a tree of that many points holds.
    static std::size_t bytes(std::size_t points);

  private:
    struct box {
        double lo[3], hi[3];
        bool empty() const { return lo[0] > hi[0]; }
    };

    // The squared distance of q from the box: the distance along each coordinate to the
    // box's interval (0 inside it) squared, the three added in coordinate order. As the box
    // bounds each coordinate of its points exactly, it is at most the squared distance of
    // any point of the box but for the rounding of these few operations.
    static double box_distance(const box& b, const double (&q)[3]) {
        double sum = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double gap = q[k] < b.lo[k]   ? b.lo[k] - q[k]
                               : q[k] > b.hi[k] ? q[k] - b.hi[k]
                                                : 0.0;
            sum = sum + gap * gap;
        }
        return sum;
    }

    // The first point of node i of depth d in the tree's order (the end of node i is the first
    // of node i + 1). The product stays below 2^58: fewer than 2^31 points, and leaves of at
    // least leaf_size / 2 points make fewer than 2^27 nodes of a depth.
    std::size_t first_point(unsigned d, std::size_t i) const {
        return static_cast<std::size_t>((static_cast<std::uint64_t>(i) * points_.size()) >> d);
    }

    template <class visitor>
    void descend(const double (&q)[3], visitor& visit, std::size_t node, unsigned d,
                 std::size_t i) const {
        if (d == depth_) {
            const std::size_t first = first_point(d, i);
            visit.leaf(
                std::span<const tree_point>(points_.data() + first, first_point(d, i + 1) - first));
            return;
        }
        const std::size_t left = 2 * node + 1, right = left + 1;
        const bool has_left = !boxes_[left].empty(), has_right = !boxes_[right].empty();
        const double to_left = has_left ? box_distance(boxes_[left], q) : 0.0;
        const double to_right = has_right ? box_distance(boxes_[right], q) : 0.0;
        const auto visit_left = [&] {
            if (has_left && to_left <= visit.radius2()) {
                descend(q, visit, left, d + 1, 2 * i);
            }
        };
        const auto visit_right = [&] {
            if (has_right && to_right <= visit.radius2()) {
                descend(q, visit, right, d + 1, 2 * i + 1);
            }
        };
        if (!has_right || (has_left && to_left <= to_right)) {
            visit_left();
            visit_right();
        } else {
            visit_right();
            visit_left();
        }
    }

    // Orders the points of node i of depth d about their median along the longest side of the
    // node's part of space, and sets the parts of its children.
    void split(unsigned d, std::size_t i);
    // Splits node i of depth d and every node below it.
    void build(unsigned d, std::size_t i);
    // Sets the boxes of node i of depth d and of every node below it from the eligible points.
    void bound(unsigned d, std::size_t i);
    // Sets the box of a node from its children's.
    void unite(std::size_t node);
    // The depth whose subtrees the threads of team share out.
    unsigned shared_depth(thread_team* team) const;

    std::unique_ptr<tree_point[]> storage_;
    std::span<tree_point> points_;
    unsigned depth_ = 0;     // of the leaves
    std::vector<box> boxes_; // per node: the root, then each depth in turn
    std::span<const std::uint8_t> valid_;
};

} // namespace korva
