#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

namespace korva {

// The source field of all time levels, held at the width the file stores it in (8-, 16- or
// 32-bit integers, signed or unsigned, floats or doubles). Widening any of them to double is
// exact, so keeping the stored width changes no value, and it halves the memory of a float
// field. Level t occupies values [t * level_size, (t + 1) * level_size), in source cell order.
struct source_field {
    std::variant<std::vector<std::int8_t>, std::vector<std::uint8_t>, std::vector<std::int16_t>,
                 std::vector<std::uint16_t>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                 std::vector<float>, std::vector<double>>
        values;
    std::size_t level_size = 0;

    // Level t as doubles. For a double field this is a view of the stored values themselves;
    // otherwise the level is widened into buffer (level_size elements) and a view of buffer is
    // returned. Changing the view changes the stored level only for a double field.
    std::span<double> level(std::size_t t, std::span<double> buffer);

    // True when the field is stored as doubles, so that level() needs no buffer.
    bool stored_as_double() const { return std::holds_alternative<std::vector<double>>(values); }

    // Value of cell c in level t, widened to double.
    double value(std::size_t c, std::size_t t) const;
};

} // namespace korva
