#pragma once

#include <limits>
#include <type_traits>

namespace korva {

// Whether the integer v is a double exactly: its double converts back to it. Every integer of
// up to 32 bits is. The double of a 64-bit value near the top of the range can lie just beyond
// it, where the conversion back is undefined, so that range is ruled out first.
template <class T>
bool is_exact_double(T v) {
    static_assert(std::is_integral_v<T>);
    if constexpr (sizeof(T) < 8) {
        return true;
    } else {
        const double d = static_cast<double>(v);
        constexpr double beyond = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
        return d < beyond && static_cast<T>(d) == v;
    }
}

} // namespace korva
