#include "donor_tree.hpp"

#include "allocate.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace korva {

namespace {

// The depth of the leaves: the least that leaves at most leaf_size points in each.
unsigned leaf_depth(std::size_t points) {
    unsigned depth = 0;
    while (((points + (std::size_t{1} << depth) - 1) >> depth) > donor_tree::leaf_size) {
        ++depth;
    }
    return depth;
}

std::size_t node_count(unsigned depth) {
    return (std::size_t{2} << depth) - 1;
}

// The index of node i of depth d among all nodes.
std::size_t node_index(unsigned d, std::size_t i) {
    return (std::size_t{1} << d) - 1 + i;
}

} // namespace

donor_tree::donor_tree(tree_points points, thread_team* team)
    : storage_(std::move(points.data)), points_(storage_.get(), points.count),
      depth_(leaf_depth(points.count)) {
    if (points_.empty()) {
        return;
    }
    allocate(boxes_, node_count(depth_), "the donor search tree");
    // Each node is split along the longest side of its part of space, which starts as the
    // box of all points. The nodes above the depth the threads share out are split one depth
    // after the other, those of a depth side by side; then each thread builds whole subtrees.
    // The boxes are then set from the points.
    box& all = boxes_[0];
    for (int k = 0; k < 3; ++k) {
        all.lo[k] = all.hi[k] = sphere_coordinate(points_[0].centre, k);
    }
    for (const tree_point& p : points_) {
        for (int k = 0; k < 3; ++k) {
            all.lo[k] = std::min(all.lo[k], sphere_coordinate(p.centre, k));
            all.hi[k] = std::max(all.hi[k], sphere_coordinate(p.centre, k));
        }
    }
    const unsigned shared = shared_depth(team);
    for (unsigned d = 0; d < shared; ++d) {
        run_shared(team, [&](work_share share) {
            const item_range nodes = items_of(share, std::size_t{1} << d);
            for (std::size_t i = nodes.first; i < nodes.end; ++i) {
                split(d, i);
            }
        });
    }
    run_shared(team, [&](work_share share) {
        const item_range nodes = items_of(share, std::size_t{1} << shared);
        for (std::size_t i = nodes.first; i < nodes.end; ++i) {
            build(shared, i);
        }
    });
    restrict_to({}, team);
}

unsigned donor_tree::shared_depth(thread_team* team) const {
    const std::size_t parts = team == nullptr ? 1 : team->size();
    unsigned d = 0;
    // Four subtrees or more per thread, all of the same size to one point.
    while (parts > 1 && (std::size_t{1} << d) < 4 * parts && d < depth_) {
        ++d;
    }
    return d;
}

void donor_tree::split(unsigned d, std::size_t i) {
    // The box of a node here is its part of space: its parent's, cut at the parent's split.
    const std::size_t node = node_index(d, i);
    const box space = boxes_[node];
    int widest = 0;
    for (int k = 1; k < 3; ++k) {
        if (space.hi[k] - space.lo[k] > space.hi[widest] - space.lo[widest]) {
            widest = k;
        }
    }
    tree_point* first = points_.data() + first_point(d, i);
    tree_point* end = points_.data() + first_point(d, i + 1);
    tree_point* middle = points_.data() + first_point(d + 1, 2 * i + 1);
    std::nth_element(first, middle, end, [widest](const tree_point& a, const tree_point& b) {
        return sphere_coordinate(a.centre, widest) < sphere_coordinate(b.centre, widest);
    });
    const double cut = sphere_coordinate(middle->centre, widest);
    box& left = boxes_[2 * node + 1];
    box& right = boxes_[2 * node + 2];
    left = right = space;
    left.hi[widest] = cut;
    right.lo[widest] = cut;
}

void donor_tree::build(unsigned d, std::size_t i) {
    if (d == depth_) {
        return;
    }
    split(d, i);
    build(d + 1, 2 * i);
    build(d + 1, 2 * i + 1);
}

void donor_tree::restrict_to(std::span<const std::uint8_t> valid, thread_team* team) {
    valid_ = valid;
    if (points_.empty()) {
        return;
    }
    // Each thread bounds whole subtrees; the nodes above them follow from their children.
    const unsigned shared = shared_depth(team);
    run_shared(team, [&](work_share share) {
        const item_range nodes = items_of(share, std::size_t{1} << shared);
        for (std::size_t i = nodes.first; i < nodes.end; ++i) {
            bound(shared, i);
        }
    });
    for (unsigned d = shared; d-- > 0;) {
        for (std::size_t i = 0; i < (std::size_t{1} << d); ++i) {
            unite(node_index(d, i));
        }
    }
}

void donor_tree::bound(unsigned d, std::size_t i) {
    const std::size_t node = node_index(d, i);
    if (d < depth_) {
        bound(d + 1, 2 * i);
        bound(d + 1, 2 * i + 1);
        unite(node);
        return;
    }
    box& b = boxes_[node];
    for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::numeric_limits<double>::infinity();
        b.hi[k] = -std::numeric_limits<double>::infinity();
    }
    const std::size_t end = first_point(d, i + 1);
    for (std::size_t p = first_point(d, i); p < end; ++p) {
        if (eligible(points_[p])) {
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min(b.lo[k], sphere_coordinate(points_[p].centre, k));
                b.hi[k] = std::max(b.hi[k], sphere_coordinate(points_[p].centre, k));
            }
        }
    }
}

void donor_tree::unite(std::size_t node) {
    const box& left = boxes_[2 * node + 1];
    const box& right = boxes_[2 * node + 2];
    box& b = boxes_[node];
    for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::min(left.lo[k], right.lo[k]);
        b.hi[k] = std::max(left.hi[k], right.hi[k]);
    }
}

std::size_t donor_tree::bytes(std::size_t points) {
    return points == 0 ? 0
                       : points * sizeof(tree_point) + node_count(leaf_depth(points)) * sizeof(box);
}

} // namespace korva
