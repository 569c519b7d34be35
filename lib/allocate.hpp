#pragma once

#include "stop.hpp"

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// Sizes an array to n zeroed elements; an allocation that fails stops the run with a message
// naming the array and the number of elements asked for.
template <class T>
void allocate(std::vector<T>& array, std::size_t n, std::string_view what) {
    try {
        array.assign(n, T{});
    } catch (const std::bad_alloc&) {
        throw Stop("Cannot allocate " + std::string(what) + ": " + std::to_string(n) +
                   " elements do not fit in memory");
    } catch (const std::length_error&) {
        throw Stop("Cannot allocate " + std::string(what) + ": " + std::to_string(n) +
                   " elements do not fit in memory");
    }
}

} // namespace korva
