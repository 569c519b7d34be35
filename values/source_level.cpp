#include "source_level.hpp"

#include "byte_order.hpp"
#include "exact_double.hpp"
#include "stop.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace korva {

namespace {

// value as a double; stops when the double differs from it, which only a 64-bit integer of
// more than 53 significant bits can do.
template <class T>
double exact_double(T value) {
    if constexpr (std::is_integral_v<T>) {
        if (!is_exact_double(value)) {
            throw Stop("The input value " + std::to_string(value) +
                       " cannot be widened to double exactly");
        }
    }
    return static_cast<double>(value);
}

} // namespace

stored_view source_level::view() const {
    return std::visit([](const auto& stored) { return stored_view(std::span(stored)); }, values);
}

std::size_t stored_size(const stored_view& level) {
    return std::visit([](const auto& stored) { return stored.size(); }, level);
}

void stored_to_machine_order(const stored_view& level, std::span<std::byte> bytes,
                             std::size_t first, std::size_t end) {
    std::visit(
        [&](const auto& stored) {
            using T = std::remove_const_t<typename std::decay_t<decltype(stored)>::element_type>;
            if (bytes.data() != reinterpret_cast<const std::byte*>(stored.data()) ||
                bytes.size() != stored.size_bytes() || first > end || end > stored.size()) {
                throw std::logic_error("stored_to_machine_order: bytes that are not the level's");
            }
            // The bytes are those of the level's values themselves, objects of type T.
            T* values = reinterpret_cast<T*>(bytes.data());
            swap_big_endian(std::span<T>(values + first, end - first));
        },
        level);
}

void widen_cells(const stored_view& level, std::size_t nlon, bool invertlat,
                 std::span<double> target, std::size_t first, std::size_t end,
                 std::span<const bool> masked, std::size_t column_shift) {
    std::visit(
        [&](const auto& stored) {
            // count cells from target cell c on, which take the stored cells from from on.
            const auto widen_run = [&](std::size_t c, std::size_t from, std::size_t count) {
                if (masked.empty()) {
                    for (std::size_t k = 0; k < count; ++k) {
                        target[c + k] = exact_double(stored[from + k]);
                    }
                } else {
                    for (std::size_t k = 0; k < count; ++k) {
                        target[c + k] = masked[from + k] ? std::numeric_limits<double>::quiet_NaN()
                                                         : exact_double(stored[from + k]);
                    }
                }
            };
            // Row by row: within a row the grid columns from column_shift on are the stored
            // columns from the row's first, those before it the stored row's last ones.
            const std::size_t nlat = target.size() / nlon;
            std::size_t c = first;
            while (c < end) {
                const std::size_t j = c / nlon;
                const std::size_t row_end = std::min(end, (j + 1) * nlon);
                const std::size_t row = (invertlat ? nlat - 1 - j : j) * nlon;
                const std::size_t split = std::min(row_end, j * nlon + column_shift);
                if (c < split) {
                    widen_run(c, row + (c - j * nlon) + nlon - column_shift, split - c);
                    c = split;
                }
                if (c < row_end) {
                    widen_run(c, row + (c - j * nlon) - column_shift, row_end - c);
                }
                c = row_end;
            }
        },
        level);
}

} // namespace korva
