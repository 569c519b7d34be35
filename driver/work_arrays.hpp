#pragma once

#include "donor_search.hpp"
#include "gradients.hpp"
#include "level_remap.hpp"
#include "link_runs.hpp"
#include "program.hpp"
#include "weights_read.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace korva {

// The driver's working arrays, allocated once before the output file is defined and reused
// by every level.
struct work_arrays {
    link_runs runs;                      // the links arranged by destination cell
    std::vector<double> source_coverage; // the source mask remapped onto the destination
    std::vector<double> result;          // the remapped field of the current level
    std::vector<double> frac_area;       // normalisation divisor
    std::vector<double> source_level;    // a level widened to double, for callers that ask
    source_terms terms; // a level's values and gradients, allocated only for second-order maps

    // korva_use_extrap only.
    std::vector<std::int32_t> donors; // per destination cell, -1 for none

    // Only for data with missing values: the level's validity of each source cell (active and
    // not missing), its remapped coverage, the destination cells a skipped link names. For
    // korva_use_extrap also the donor index; the pattern of valid cells it is restricted to,
    // that of the last level with missing values whose donors were searched (none before);
    // and each destination cell's donor at the levels of that pattern, so that levels which
    // repeat it search nothing.
    std::vector<std::uint8_t> level_valid;
    std::vector<double> level_coverage;
    std::vector<std::uint8_t> touched;
    std::unique_ptr<donor_index> donor_search;
    std::vector<std::uint8_t> donor_pattern;
    bool donor_pattern_held = false;
    std::vector<std::int32_t> level_donors;
};

// What the levels of a run are: held narrower than double by a caller that widens them into
// source_level (the programs widen theirs in the buffers of the levels in flight), and whether
// their data may hold missing values.
struct level_kind {
    bool widened = false;
    bool missing_data = false;
};

// Arranges the links by destination cell and allocates the working arrays of the run.
void allocate_work_arrays(work_arrays& work, program which, level_remap how,
                          const weights_file& weights, level_kind levels);

} // namespace korva
