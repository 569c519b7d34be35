#pragma once

#include <cstddef>

namespace korva {

// One of the equal parts a piece of work is cut into, for the threads that share it: part
// `part` of `parts`. The whole work is part 0 of 1.
struct work_share {
    unsigned part = 0;
    unsigned parts = 1;
};

// The items [first, end) of a share of count items cut into parts of equal size (to one item).
struct item_range {
    std::size_t first = 0;
    std::size_t end = 0;
};

inline item_range items_of(work_share share, std::size_t count) {
    return {count * share.part / share.parts, count * (share.part + 1) / share.parts};
}

} // namespace korva
