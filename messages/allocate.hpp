#pragma once

#include "prefault.hpp"
#include "stop.hpp"

#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace korva {

// The stop of an allocation that fails, naming the array and the number of elements asked for.
[[noreturn]] inline void stop_allocation(std::string_view what, std::size_t n) {
    throw Stop("Cannot allocate " + std::string(what) + ": " + std::to_string(n) +
               " elements do not fit in memory");
}

// Sizes an array to n zeroed elements, in memory of its own whose pages are backed in one
// call before they are zeroed; an allocation that fails stops the run with a message naming
// the array and the number of elements asked for.
template <class T>
void allocate(std::vector<T>& array, std::size_t n, std::string_view what) {
    try {
        std::vector<T> sized;
        sized.reserve(n);
        prefault(sized.data(), n * sizeof(T));
        sized.resize(n);
        array.swap(sized);
    } catch (const std::bad_alloc&) {
        stop_allocation(what, n);
    } catch (const std::length_error&) {
        stop_allocation(what, n);
    }
}

// An array of n elements in fresh memory left unwritten, for an array whose parts the threads
// that share a step each write first: the pages are then backed by the threads side by side,
// which costs a fraction of backing them on one thread. A failure stops the run as allocate's.
template <class T>
std::unique_ptr<T[]> allocate_unwritten(std::size_t n, std::string_view what) {
    static_assert(std::is_trivially_default_constructible_v<T>);
    try {
        return std::unique_ptr<T[]>(new T[n]);
    } catch (const std::bad_alloc&) {
        stop_allocation(what, n);
    }
}

} // namespace korva
