#pragma once

#include "data_missing.hpp"
#include "level_remap.hpp"
#include "program.hpp"
#include "weights_read.hpp"
#include "work_pool.hpp"

#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

namespace korva::python {

// The element types a source field may be given in; each widens to double exactly, the 64-bit
// integers up to the values a double holds.
enum class element_type {
    float32,
    float64,
    int8,
    int16,
    int32,
    int64,
    uint8,
    uint16,
    uint32,
    uint64,
};

// Source levels one after the other, level_size values each, in source cell order.
struct level_stack {
    const void* data = nullptr;
    element_type type = element_type::float64;
    std::size_t levels = 0;
    std::size_t level_size = 0;
    // True at the values that are missing, one per value; none when no mask is given.
    const bool* mask = nullptr;
    // The values of missing-data attributes of the data, beside NaN (see data_missing).
    std::vector<attribute_numbers> missing;
};

// Remaps every level of stack, as the program which does with the level remap how, into
// result: the destination fields of the levels one after the other, the missing value given
// as NaN. A value is missing where the mask says so, where it is NaN, and where it equals a
// value of stack.missing as the data's type holds it, by the programs' rule. The working arrays
// come from pool. Stops, before any level, when the remap lacks what a second order needs, and at
// an integer value that has no exact double. Lines that a stop explains itself with go to out,
// and so does the line of a team of threads that could not start every thread asked for.
void remap_stack(const weights_file& weights, work_pool& pool, program which, level_remap how,
                 const level_stack& stack, std::span<double> result, std::ostream& out);

} // namespace korva::python
