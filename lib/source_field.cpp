/*
 * Gives double access to a field whose element type is known only at run time: std::visit picks
 * the stored vector, and both functions index it level by level.
 */
#include "source_field.hpp"

namespace korva {

std::span<double> source_field::level(std::size_t t, std::span<double> buffer) {
    return std::visit(
        [&](auto& stored) -> std::span<double> {
            using T = typename std::decay_t<decltype(stored)>::value_type;
            const std::size_t first = t * level_size;
            if constexpr (std::is_same_v<T, double>) {
                return std::span<double>(stored).subspan(first, level_size);
            } else {
                for (std::size_t c = 0; c < level_size; ++c) {
                    buffer[c] = static_cast<double>(stored[first + c]);
                }
                return buffer.first(level_size);
            }
        },
        values);
}

// With level_size 100, cell 5 of level 2 is element 205; neither index is checked here.
double source_field::value(std::size_t c, std::size_t t) const {
    return std::visit(
        [&](const auto& stored) { return static_cast<double>(stored[t * level_size + c]); },
        values);
}

} // namespace korva
