#pragma once

#include "gradients.hpp"
#include "remap.hpp"
#include "thread_team.hpp"
#include "weights_file.hpp"

#include <cstdint>
#include <span>

namespace korva {

// How each level is remapped, decided once from the map method and the configuration.
enum class level_remap {
    first_order,
    second_order,       // conservative: gradients along rows and columns
    second_order_cross, // bicubic: also the cross gradient
    bicubic_impossible, // bicubic on a grid not declared regular: stops at the first level
};

level_remap choose_level_remap(std::int32_t map_type, bool fromregular);

// True for the remaps that need the source gradients of each level.
bool needs_gradients(level_remap how);

// Stops when a second-order remap lacks what it needs: the gradients of a grid of rows and
// columns, and the weights its formula multiplies them with. Without them it would write a
// field of zeros, or read a gradient that was never computed, as if it were a result.
void check_second_order_is_possible(level_remap how, const weights_file& weights);

// Stops for a bicubic map on a grid not declared regular, with the line that explains it before
// the stop's message, as the remap of its first level would.
void refuse_impossible_remap(level_remap how);

// The values per source cell a second-order remap takes: the value and two gradients, or three
// for a bicubic map of 4 weights per link, the only formula that uses the cross gradient.
std::size_t terms_per_cell(level_remap how, std::int32_t num_wts);

// Computes the terms of one source level (its values and gradients) into terms, with the cells
// that active marks as the active ones, when the remap needs them; the rows of one share of
// them, when given.
void level_terms(level_remap how, std::span<const double> level,
                 std::span<const std::uint8_t> active, const grid_description& source,
                 source_terms& terms, work_share share = {});

// Remaps one source level into result, from the terms of the level for a second-order map,
// leaving out the links of the sources skip names; the destination cells are shared out over
// team (the calling thread alone without one), with the same result. Stops for a bicubic map
// on a grid not declared regular, with the line that explains it before the stop's message.
void remap_level(level_remap how, std::span<const double> level, const remap_links& links,
                 const link_runs& runs, const source_terms& terms, skipped_sources skip,
                 std::span<double> result, thread_team* team = nullptr);

} // namespace korva
