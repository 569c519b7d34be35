#include "level_stack.hpp"

#include "data_missing.hpp"
#include "level_compute.hpp"
#include "missing_value.hpp"
#include "stop.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

namespace korva::python {

namespace {

// value as a double; stops when the double differs from it, which only a 64-bit integer of
// more than 53 significant bits can do.
template <class T>
double exact_double(T value) {
    const auto widened = static_cast<double>(value);
    if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
        // widened lies within [min, 2^digits], and 2^digits itself is no value of T.
        if (widened >= std::ldexp(1.0, std::numeric_limits<T>::digits) ||
            static_cast<T>(widened) != value) {
            throw Stop("The input value " + std::to_string(value) +
                       " cannot be widened to double exactly");
        }
    }
    return widened;
}

// Level values as doubles: a view of them when they are doubles, else widened into buffer.
template <class T>
std::span<const double> as_double(const T* values, std::size_t count, std::span<double> buffer) {
    if constexpr (std::is_same_v<T, double>) {
        return {values, count};
    } else {
        for (std::size_t c = 0; c < count; ++c) {
            buffer[c] = exact_double(values[c]);
        }
        return buffer.first(count);
    }
}

// The destination field of a level with NaN for the missing value: a reader of the programs'
// output that applies its missing_value attribute sees the same.
void missing_as_nan(std::span<const double> field, std::span<double> out) {
    for (std::size_t c = 0; c < field.size(); ++c) {
        out[c] = field[c] == missing_value ? std::numeric_limits<double>::quiet_NaN() : field[c];
    }
}

template <class T>
void remap_typed(const weights_file& weights, work_pool& pool, fill_rule fill, level_remap how,
                 const level_stack& stack, std::span<double> result) {
    work_pool::lease lease = pool.take(fill, how, weights);
    work_arrays& work = lease.work();
    // NaN marks missing data, as in a data file whose _FillValue or missing_value is NaN.
    const data_missing nan_missing{{}, true};
    const auto* values = static_cast<const T*>(stack.data);
    const std::size_t destination_size = work.result.size();
    for (std::size_t n = 0; n < stack.levels; ++n) {
        const std::span<const double> level =
            as_double(values + n * stack.level_size, stack.level_size, work.source_level);
        compute_level(fill, how, weights, work, level, nan_missing, {}, &lease.team());
        missing_as_nan(work.result, result.subspan(n * destination_size, destination_size));
    }
}

} // namespace

void remap_stack(const weights_file& weights, work_pool& pool, fill_rule fill, level_remap how,
                 const level_stack& stack, std::span<double> result) {
    check_second_order_is_possible(how, weights);
    if (stack.levels == 0) {
        return;
    }
    switch (stack.type) {
    case element_type::float32:
        return remap_typed<float>(weights, pool, fill, how, stack, result);
    case element_type::float64:
        return remap_typed<double>(weights, pool, fill, how, stack, result);
    case element_type::int8:
        return remap_typed<std::int8_t>(weights, pool, fill, how, stack, result);
    case element_type::int16:
        return remap_typed<std::int16_t>(weights, pool, fill, how, stack, result);
    case element_type::int32:
        return remap_typed<std::int32_t>(weights, pool, fill, how, stack, result);
    case element_type::int64:
        return remap_typed<std::int64_t>(weights, pool, fill, how, stack, result);
    case element_type::uint8:
        return remap_typed<std::uint8_t>(weights, pool, fill, how, stack, result);
    case element_type::uint16:
        return remap_typed<std::uint16_t>(weights, pool, fill, how, stack, result);
    case element_type::uint32:
        return remap_typed<std::uint32_t>(weights, pool, fill, how, stack, result);
    case element_type::uint64:
        return remap_typed<std::uint64_t>(weights, pool, fill, how, stack, result);
    }
}

} // namespace korva::python
