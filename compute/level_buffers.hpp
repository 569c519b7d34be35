#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace korva {

// The buffers of the level pipeline's levels in flight. Level n is widened, when it cannot be
// used as its source holds it, into widened[n % 2], and computed from it while the level
// before is written from the other buffer, with its result, which was moved to written_result
// when its compute ended.
struct level_buffers {
    std::array<std::vector<double>, 2> widened; // empty when no level is widened
    std::vector<double> written_result;
};

// Allocates the buffers for levels of level_size cells, widened when widening is set, and a
// destination of destination_size cells: a front end allocates them before it writes
// anything, so that a run without the memory for them stops before.
level_buffers allocate_level_buffers(std::size_t level_size, std::size_t destination_size,
                                     bool widening);

} // namespace korva
