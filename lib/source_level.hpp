#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace korva {

// One level of the source field as the file stores it (8-, 16- or 32-bit integers, signed or
// unsigned, floats or doubles), in the file's row order. Widening any of them to double is
// exact, so keeping the stored width until the level is used changes no value.
struct source_level {
    std::variant<std::vector<std::int8_t>, std::vector<std::uint8_t>, std::vector<std::int16_t>,
                 std::vector<std::uint16_t>, std::vector<std::int32_t>, std::vector<std::uint32_t>,
                 std::vector<float>, std::vector<double>>
        values;

    // True when the level can be used as it is read: stored as doubles, rows in the file's
    // order.
    bool usable_as_is(bool invertlat) const {
        return !invertlat && std::holds_alternative<std::vector<double>>(values);
    }

    // The stored doubles themselves; only for a level usable as it is.
    std::span<double> doubles() { return std::get<std::vector<double>>(values); }
};

// Writes cells [first, end) of the level as doubles into target, which holds the whole level:
// target cell c = i + j * nlon takes the stored value of longitude i in row j, or in row
// nlat - 1 - j when invertlat reverses the rows (nlat = level size / nlon).
void widen_cells(const source_level& level, std::size_t nlon, bool invertlat,
                 std::span<double> target, std::size_t first, std::size_t end);

} // namespace korva
