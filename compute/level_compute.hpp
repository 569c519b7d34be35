#pragma once

#include "compute_step.hpp"
#include "data_missing.hpp"
#include "fill_rule.hpp"
#include "level_remap.hpp"
#include "progress.hpp"
#include "thread_team.hpp"
#include "weights_file.hpp"
#include "work_arrays.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korva {

// The work of a run that needs no file: what is prepared once for every level, and the
// compute of one level. The programs and the Python module share it.

// The work of both is shared out over team, when one is given, by destination cells, by
// source cells or by source rows; every cell is computed exactly as by one thread, so the
// results do not depend on the number of threads.

// The items of one level's compute, by which the default number of threads is chosen: its
// links and its source and destination cells.
std::size_t level_work(const weights_file& weights);

// Carries the source mask onto the destination into work.source_coverage, first order
// whatever the map, and for the nearest-donor fill finds the donor of every destination cell
// that lacks data. Told of each step's end through ended, when it is set. The levels are then
// computed with the same team, or none.
void prepare_levels(fill_rule fill, const weights_file& weights, work_arrays& work,
                    progress_target progress, const step_hook& ended = {},
                    thread_team* team = nullptr);

// Remaps one source level into work.result, with its gradients for a second-order map, then
// normalises it and gives the cells that lack data the missing value or their donor's value.
//
// An active source cell whose value missing marks is, for this level only, treated as an
// inactive one: the gradients take the level's valid cells as the active ones; the links of
// such cells are skipped; a destination cell that a skipped link names gets its value scaled
// by the coverage of all levels over the coverage of the level's valid cells (both remapped
// as the source mask is), or, with no valid cell left, is treated as one that no source
// reaches; the nearest-donor fill fills it from the nearest cell valid at the level. A level in
// which no active cell is missing is computed exactly as without the rule. Returns the mask of
// the level's valid source cells, for the masking of the level's input record.
std::span<const std::uint8_t>
compute_level(fill_rule fill, level_remap how, const weights_file& weights, work_arrays& work,
              std::span<const double> level, const data_missing& missing,
              const step_hook& ended = {}, thread_team* team = nullptr);

} // namespace korva
