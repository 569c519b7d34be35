#include "donor_tree.hpp"

#include "allocate.hpp"

#include <algorithm>
#include <new>
#include <vector>

namespace korva {

namespace {

// Leaves of at most this many points: builds a little faster than nanoflann's default of ten,
// for searches as fast.
constexpr std::size_t leaf_size = 16;

std::size_t depth_below(const nanoflann_tree::Node* node) {
    if (node == nullptr || (node->child1 == nullptr && node->child2 == nullptr)) {
        return 0;
    }
    return 1 + std::max(depth_below(node->child1), depth_below(node->child2));
}

} // namespace

donor_tree::donor_tree()
    : tree_(3, points_,
            nanoflann::KDTreeSingleIndexAdaptorParams(
                leaf_size, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {}

void donor_tree::build(grid_centres source, std::span<const std::uint8_t> cells,
                       thread_team* team) {
    // Each thread counts the marked cells of its share, then writes their points (of those
    // with a finite centre) from the first that falls to it: the points come in increasing
    // cell order, and a thread first touches the memory of the points it writes.
    const unsigned parts = team == nullptr ? 1 : team->size();
    std::vector<std::size_t> first_of_share(parts + 1, 0);
    run_shared(team, [&](work_share share) {
        const item_range range = items_of(share, cells.size());
        first_of_share[share.part + 1] = static_cast<std::size_t>(
            std::count_if(cells.begin() + static_cast<std::ptrdiff_t>(range.first),
                          cells.begin() + static_cast<std::ptrdiff_t>(range.end),
                          [](std::uint8_t marked) { return marked != 0; }));
    });
    for (unsigned part = 0; part < parts; ++part) {
        first_of_share[part + 1] += first_of_share[part];
    }
    const std::size_t marked = first_of_share[parts];
    if (marked > points_.capacity) {
        points_ = {};
        points_.positions = allocate_unwritten<tree_position>(marked, "the donor search points");
        points_.data = allocate_unwritten<tree_point>(marked, "the donor search points");
        points_.capacity = marked;
    }
    std::vector<std::size_t> finite_of_share(parts, 0);
    run_shared(team, [&](work_share share) {
        const item_range range = items_of(share, cells.size());
        const std::size_t first = first_of_share[share.part];
        std::size_t point = first;
        for (std::size_t m = range.first; m < range.end; ++m) {
            if (cells[m] != 0) {
                const trig_centre centre = trig_of(source, m);
                if (finite_centre(centre)) {
                    points_.data[point] = {centre, static_cast<std::int32_t>(m)};
                    points_.positions[point] = {{sphere_coordinate(centre, 0),
                                                 sphere_coordinate(centre, 1),
                                                 sphere_coordinate(centre, 2)}};
                    ++point;
                }
            }
        }
        finite_of_share[share.part] = point - first;
    });
    // Closes the gaps the centres that are not finite left at the end of some shares.
    points_.count = finite_of_share[0];
    for (unsigned part = 1; part < parts; ++part) {
        const std::size_t first = first_of_share[part];
        if (first != points_.count) {
            std::copy_n(points_.data.get() + first, finite_of_share[part],
                        points_.data.get() + points_.count);
            std::copy_n(points_.positions.get() + first, finite_of_share[part],
                        points_.positions.get() + points_.count);
        }
        points_.count += finite_of_share[part];
    }
    try {
        tree_.buildIndex();
    } catch (const std::bad_alloc&) {
        stop_allocation("the donor search tree", points_.count);
    }
    depth_ = depth_below(tree_.root_node);
}

std::size_t donor_tree::bytes() const {
    return points_.capacity * (sizeof(tree_position) + sizeof(tree_point)) +
           tree_.vAcc.capacity() * sizeof(std::uint32_t) + tree_.pool.usedMemory +
           tree_.pool.wastedMemory;
}

} // namespace korva
