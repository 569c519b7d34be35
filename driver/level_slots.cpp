/*
 * Allocates any number of slots for source levels and converts a stored level to doubles where it
 * cannot be used directly.
 */
#include "level_slots.hpp"

#include "allocate.hpp"

namespace korva {

std::span<double> level_slot::level() {
    return widens ? std::span<double>(widened) : stored.doubles();
}

std::vector<level_slot> allocate_level_slots(const input_field& input, std::size_t count) {
    std::vector<level_slot> slots(count);
    for (level_slot& slot : slots) {
        slot.stored = allocate_level(input);
        // The flag fixes which buffer level() returns; when it is false, widened stays empty and
        // widen_level() does nothing.
        slot.widens = !slot.stored.usable_as_is(input.invertlat);
        if (slot.widens) {
            allocate(slot.widened, input.level_size(), "grid1_level");
        }
    }
    return slots;
}

void widen_level(level_slot& slot, const input_field& input, std::size_t first, std::size_t end) {
    if (slot.widens) {
        widen_cells(slot.stored, static_cast<std::size_t>(input.nlon), input.invertlat,
                    slot.widened, first, end);
    }
}

} // namespace korva
