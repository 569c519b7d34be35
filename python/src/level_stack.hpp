#pragma once

#include "data_missing.hpp"
#include "fill_rule.hpp"
#include "level_remap.hpp"
#include "source_level.hpp"
#include "weights_file.hpp"
#include "work_pool.hpp"

#include <cstddef>
#include <ostream>
#include <span>
#include <vector>

namespace korva::python {

// Source levels one after the other, level_size values each, in source cell order, viewed in
// the caller's memory; each element type widens to double exactly, the 64-bit integers up to
// the values a double holds.
struct level_stack {
    stored_view values; // levels * level_size values
    std::size_t levels = 0;
    std::size_t level_size = 0;
    // True at the values that are missing, one per value; empty when no mask is given.
    std::span<const bool> mask;
    // The values of missing-data attributes of the data, beside NaN (see data_missing).
    std::vector<attribute_numbers> missing;
};

// Remaps every level of stack, with the fill of cells that lack data fill and the level remap
// how, into result: the destination fields of the levels one after the other, the missing value
// given as NaN. A value is missing where the mask says so, where it is NaN, and where it equals
// a value of stack.missing as the data's type holds it, by the programs' rule. The levels go
// through the programs' level pipeline, with the working arrays and the team of pool. Stops,
// before any level, when the remap lacks what a second order needs, and at an integer value
// that has no exact double. The line of a team of threads that could not start every thread
// asked for goes to out.
void remap_stack(const weights_file& weights, work_pool& pool, fill_rule fill, level_remap how,
                 const level_stack& stack, std::span<double> result, std::ostream& out);

} // namespace korva::python
