#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace korva {

// A level's values as stored, viewed where they lie: the stored types of the data files, and
// the 64-bit integers of arrays handed over in memory.
using stored_view = std::variant<std::span<const std::int8_t>, std::span<const std::uint8_t>,
                                 std::span<const std::int16_t>, std::span<const std::uint16_t>,
                                 std::span<const std::int32_t>, std::span<const std::uint32_t>,
                                 std::span<const std::int64_t>, std::span<const std::uint64_t>,
                                 std::span<const float>, std::span<const double>>;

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

    // The stored values.
    stored_view view() const;
    // Their bytes.
    std::span<std::byte> bytes() {
        return std::visit([](auto& stored) { return std::as_writable_bytes(std::span(stored)); },
                          values);
    }
};

// The number of values of a level.
std::size_t stored_size(const stored_view& level);

// Turns the stored values [first, end) of level, held with the bytes of each value in
// big-endian order, into the machine's order in place; bytes are the level's own bytes.
void stored_to_machine_order(const stored_view& level, std::span<std::byte> bytes,
                             std::size_t first, std::size_t end);

// Writes cells [first, end) of the level as doubles into target, which holds the whole level:
// target cell c = i + j * nlon takes the stored value of longitude (i + nlon - column_shift) mod
// nlon in row j, or in row nlat - 1 - j when invertlat reverses the rows (nlat = level size /
// nlon); NaN where masked, when it is given, is true at that stored value. A column_shift below
// nlon turns stored columns that start at grid column column_shift round to the grid's first.
// Stops at a value that differs from its double, which only a 64-bit integer of more than 53
// significant bits can do: the first in the level's order of cells.
void widen_cells(const stored_view& level, std::size_t nlon, bool invertlat,
                 std::span<double> target, std::size_t first, std::size_t end,
                 std::span<const bool> masked = {}, std::size_t column_shift = 0);

} // namespace korva
