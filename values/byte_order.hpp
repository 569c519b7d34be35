#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace korva {

// The files of the classic netCDF formats store every value big-endian: its most significant
// byte first. The program reads and writes the levels of such files as they are stored and
// turns the bytes of each value around where it computes them.

namespace detail {

template <std::size_t Bytes>
struct unsigned_of_size;
template <>
struct unsigned_of_size<2> {
    using type = std::uint16_t;
};
template <>
struct unsigned_of_size<4> {
    using type = std::uint32_t;
};
template <>
struct unsigned_of_size<8> {
    using type = std::uint64_t;
};

} // namespace detail

// Turns each value of values from big-endian into the machine's order, or back: the same
// reversal of bytes both ways, none on a big-endian machine or for values of one byte.
template <class T>
void swap_big_endian(std::span<T> values) {
    static_assert(std::is_trivially_copyable_v<T> && !std::is_const_v<T>);
    if constexpr (std::endian::native != std::endian::big && sizeof(T) > 1) {
        using bits = typename detail::unsigned_of_size<sizeof(T)>::type;
        for (T& value : values) {
            bits b;
            std::memcpy(&b, &value, sizeof b);
            if constexpr (sizeof(T) == 2) {
                b = __builtin_bswap16(b);
            } else if constexpr (sizeof(T) == 4) {
                b = __builtin_bswap32(b);
            } else {
                b = __builtin_bswap64(b);
            }
            std::memcpy(&value, &b, sizeof b);
        }
    }
}

// Writes the values, in the machine's order, big-endian into bytes, which has room for them.
template <class T>
void copy_big_endian(std::span<const T> values, std::byte* bytes) {
    static_assert(std::is_trivially_copyable_v<T>);
    for (const T& value : values) {
        T stored = value;
        swap_big_endian(std::span<T>(&stored, 1));
        std::memcpy(bytes, &stored, sizeof stored);
        bytes += sizeof stored;
    }
}

// A value of the machine's order as big-endian bytes.
template <class T>
T big_endian(T value) {
    swap_big_endian(std::span<T>(&value, 1));
    return value;
}

} // namespace korva
