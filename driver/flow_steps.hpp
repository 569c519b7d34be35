#pragma once

#include "grids.hpp"
#include "read_input_file.hpp"
#include "remap_vars.hpp"
#include "run.hpp"
#include "work_arrays.hpp"

#include <cstdint>
#include <ostream>
#include <span>

namespace korva {

// The steps of the main flow that prepare the working arrays and remap one level.

// How each level is remapped, decided once from the map method and the configuration.
enum class level_remap {
    first_order,
    second_order,       // conservative: gradients along rows and columns
    second_order_cross, // bicubic: also the cross gradient
    bicubic_impossible, // bicubic on a grid not declared regular: stops at the first level
};

level_remap choose_level_remap(std::int32_t map_type, bool fromregular);

// Stops when a second-order remap lacks what it needs: the gradients of a grid of rows and
// columns, and the weights its formula multiplies them with. Without them it would write a
// field of zeros, or read a gradient that was never computed, as if it were a result.
void check_second_order_is_possible(level_remap how, const grids& grid, const remap_vars& vars);

// Allocates the working arrays of the run, with the integer copies of both masks, and for
// korva_use_extrap the tables of the donor search.
void allocate_work_arrays(work_arrays& work, program which, level_remap how, const grids& grid,
                          const read_input_file& input);

// Carries the source mask, as 1.0 and 0.0, onto the destination grid, first order whatever the
// map: a destination cell that no active source cell reaches gets exactly 0.
void remap_source_mask(work_arrays& work, const remap_vars& vars);

// Remaps one level into work.grid2_tmp, computing the gradients first for a second-order map.
void remap_level(level_remap how, std::span<const double> level, work_arrays& work,
                 const grids& grid, const remap_vars& vars, std::ostream& out);

} // namespace korva
