#pragma once

#include "donor_search.hpp"
#include "fill_rule.hpp"
#include "gradients.hpp"
#include "level_remap.hpp"
#include "link_runs.hpp"
#include "weights_file.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace korva {

// The working arrays of the compute, allocated once before anything is written and reused
// by every level.
struct work_arrays {
    link_runs runs;                      // the links arranged by destination cell
    std::vector<double> source_coverage; // the source mask remapped onto the destination
    std::vector<double> result;          // the remapped field of the current level
    std::vector<double> frac_area;       // normalisation divisor
    source_terms terms; // a level's values and gradients, allocated only for second-order maps

    // The nearest-donor fill only.
    std::vector<std::int32_t> donors; // per destination cell, -1 for none

    // Only for data with missing values: the level's validity of each source cell (active and
    // not missing), its remapped coverage, the destination cells a skipped link names. For
    // the nearest-donor fill also the donor index; the pattern of valid cells it is restricted to,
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

// What the levels of a run are: whether their data may hold missing values.
struct level_kind {
    bool missing_data = false;
};

// Arranges the links by destination cell and allocates the working arrays of the run.
void allocate_work_arrays(work_arrays& work, fill_rule fill, level_remap how,
                          const weights_file& weights, level_kind levels);

} // namespace korva
