#pragma once

#include "fill_rule.hpp"
#include "level_remap.hpp"
#include "weights_file.hpp"
#include "work_pool.hpp"

#include <cstddef>
#include <span>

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
};

// Remaps every level of stack, with the fill of cells that lack data fill and the level remap
// how, into result: the destination fields of the levels one after the other, the missing value
// given as NaN. The working arrays come from pool. Stops, before any level, when the remap
// lacks what a second order needs, and at an integer value that has no exact double.
void remap_stack(const weights_file& weights, work_pool& pool, fill_rule fill, level_remap how,
                 const level_stack& stack, std::span<double> result);

} // namespace korva::python
