/*
 * Sets up the two slots that source levels are read into and widened in, plus the buffer for the
 * result being written.
 */
#include "level_buffers.hpp"

#include "allocate.hpp"

namespace korva {

std::span<double> level_slot::level() {
    return widens ? std::span<double>(widened) : stored.doubles();
}

level_buffers allocate_level_buffers(const input_field& input, std::size_t destination_size) {
    level_buffers buffers;
    for (level_slot& slot : buffers.slots) {
        slot.stored = allocate_level(input);
        // Whether a slot widens is settled here from its stored level and invertlat, so level()
        // and widen_level() agree for the whole run.
        slot.widens = !slot.stored.usable_as_is(input.invertlat);
        if (slot.widens) {
            allocate(slot.widened, input.level_size(), "grid1_level");
        }
    }
    allocate(buffers.written_result, destination_size, "the remapped level being written");
    return buffers;
}

void widen_level(level_slot& slot, const input_field& input, std::size_t first, std::size_t end) {
    if (slot.widens) {
        widen_cells(slot.stored, static_cast<std::size_t>(input.nlon), input.invertlat,
                    slot.widened, first, end);
    }
}

} // namespace korva
