#pragma once

#include "input_read.hpp"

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

// Allocates count slots for the levels of input, before the output file is created: a run
// without the memory for them stops before it writes anything.
std::vector<level_slot> allocate_level_slots(const input_field& input, std::size_t count);

// Widens cells [first, end) of the slot's stored level into its widened buffer (nothing for a
// level used as it is), the rows reversed when the input asks for it.
void widen_level(level_slot& slot, const input_field& input, std::size_t first, std::size_t end);

} // namespace korva
