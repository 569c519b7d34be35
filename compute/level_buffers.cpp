/*
 * Allocates the level pipeline's buffers in one call and hands them to the caller by value.
 */
#include "level_buffers.hpp"

#include "allocate.hpp"

namespace korva {

level_buffers allocate_level_buffers(std::size_t level_size, std::size_t destination_size,
                                     bool widening) {
    level_buffers buffers;
    // Without widening, both vectors stay empty and level_size goes unused.
    if (widening) {
        for (std::vector<double>& widened : buffers.widened) {
            allocate(widened, level_size, "grid1_level");
        }
    }
    allocate(buffers.written_result, destination_size, "the remapped level being written");
    return buffers;
}

} // namespace korva
