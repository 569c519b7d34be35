#pragma once

#include "prefault.hpp"
#include "stop.hpp"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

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
        throw Stop("Cannot allocate " + std::string(what) + ": " + std::to_string(n) +
                   " elements do not fit in memory");
    } catch (const std::length_error&) {
        throw Stop("Cannot allocate " + std::string(what) + ": " + std::to_string(n) +
                   " elements do not fit in memory");
    }
}

} // namespace korva
