#pragma once

#include "input_read.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace korva {

// The buffers of one source level in flight: the level as it is read, and the level as
// doubles when it cannot be used as it is read.
struct level_slot {
    source_level stored;
    bool widens = false;         // false when the stored level is used as it is
    std::vector<double> widened; // the level as doubles, when widens

    // The level as doubles, the rows in the run's order: the stored doubles themselves, or
    // widened.
    std::span<double> level();
};

// The buffers of the levels in flight. Level n is read into slot n % 2 and computed from it
// while the level before is written from the other slot, with its result, which was moved to
// written_result when its compute ended.
struct level_buffers {
    std::array<level_slot, 2> slots;
    std::vector<double> written_result;
};

// Allocates the buffers for the levels of input and a destination of destination_size cells,
// before the output file is created: a run without the memory for them stops before it
// writes anything.
level_buffers allocate_level_buffers(const input_field& input, std::size_t destination_size);

// Widens cells [first, end) of the slot's stored level into its widened buffer (nothing for a
// level used as it is), the rows reversed when the input asks for it.
void widen_level(level_slot& slot, const input_field& input, std::size_t first, std::size_t end);

} // namespace korva
