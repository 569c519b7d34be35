#include "donor_tree.hpp"

#include "allocate.hpp"

#include <algorithm>
#include <new>
#include <numbers>
#include <vector>

namespace korva {

namespace {

// Leaves of at most this many points: builds a little faster than nanoflann's default of ten,
// for searches as fast.
constexpr std::size_t leaf_size = 16;

// The part of the sphere of a finite centre: its hemisphere and its quarter of longitude.
// Which tree holds a point changes no donor; parts that are compact let a search leave out
// the trees far from it.
std::size_t part_of(double lat, double lon) {
    double quarter = std::fmod(std::floor(lon / (std::numbers::pi / 2)), 4.0);
    if (quarter < 0.0) {
        quarter += 4.0;
    }
    return (lat < 0.0 ? 4 : 0) + static_cast<std::size_t>(quarter);
}

std::size_t depth_below(const nanoflann_tree::Node* node) {
    if (node == nullptr || (node->child1 == nullptr && node->child2 == nullptr)) {
        return 0;
    }
    return 1 + std::max(depth_below(node->child1), depth_below(node->child2));
}

} // namespace

donor_tree::part::part()
    : tree(3, points,
           nanoflann::KDTreeSingleIndexAdaptorParams(
               leaf_size, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {}

donor_tree::donor_tree() = default;

void donor_tree::build(grid_centres source, std::span<const std::uint8_t> cells,
                       thread_team* team) {
    // Each thread counts the points of each part among its share of the cells, then writes
    // them from the first that falls to it: the points of a part come in increasing cell
    // order, and a thread first touches the memory of the points it writes.
    const unsigned shares = team == nullptr ? 1 : team->size();
    std::vector<std::array<std::size_t, parts>> first(shares);
    const auto finite = [&](std::size_t m) {
        return std::isfinite(source.lat[m]) && std::isfinite(source.lon[m]);
    };
    run_shared(team, [&](work_share share) {
        const item_range range = items_of(share, cells.size());
        std::array<std::size_t, parts>& count = first[share.part];
        count.fill(0);
        for (std::size_t m = range.first; m < range.end; ++m) {
            if (cells[m] != 0 && finite(m)) {
                ++count[part_of(source.lat[m], source.lon[m])];
            }
        }
    });
    std::size_t total = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t part_first = total;
        for (std::array<std::size_t, parts>& share_first : first) {
            const std::size_t count = share_first[p];
            share_first[p] = total;
            total += count;
        }
        parts_[p].points.count = total - part_first;
    }
    if (total > capacity_) {
        data_.reset();
        positions_.reset();
        capacity_ = 0;
        data_ = allocate_unwritten<tree_point>(total, "the donor search points");
        positions_ = allocate_unwritten<tree_position>(total, "the donor search points");
        capacity_ = total;
    }
    run_shared(team, [&](work_share share) {
        const item_range range = items_of(share, cells.size());
        std::array<std::size_t, parts>& next = first[share.part];
        for (std::size_t m = range.first; m < range.end; ++m) {
            if (cells[m] != 0 && finite(m)) {
                const std::size_t point = next[part_of(source.lat[m], source.lon[m])]++;
                const trig_centre centre = trig_of(source, m);
                data_[point] = {centre, static_cast<std::int32_t>(m)};
                positions_[point] = {{sphere_coordinate(centre, 0), sphere_coordinate(centre, 1),
                                      sphere_coordinate(centre, 2)}};
            }
        }
    });
    std::size_t part_first = 0;
    for (part& p : parts_) {
        p.points.data = data_.get() + part_first;
        p.points.positions = positions_.get() + part_first;
        part_first += p.points.count;
    }
    // The trees are built side by side, each by one thread.
    run_shared(team, [&](work_share share) {
        for (std::size_t p = share.part; p < parts; p += share.parts) {
            try {
                parts_[p].tree.buildIndex();
            } catch (const std::bad_alloc&) {
                stop_allocation("the donor search tree", parts_[p].points.count);
            }
        }
    });
    depth_ = 0;
    for (const part& p : parts_) {
        depth_ = std::max(depth_, depth_below(p.tree.root_node));
    }
}

std::size_t donor_tree::bytes() const {
    std::size_t bytes = capacity_ * (sizeof(tree_point) + sizeof(tree_position));
    for (const part& p : parts_) {
        bytes += p.tree.vAcc.capacity() * sizeof(std::uint32_t) + p.tree.pool.usedMemory +
                 p.tree.pool.wastedMemory;
    }
    return bytes;
}

} // namespace korva
