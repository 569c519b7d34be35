#pragma once

#include "donor_search.hpp"
#include "fill_rule.hpp"
#include "gradients.hpp"
#include "level_remap.hpp"
#include "link_runs.hpp"
#include "weights_file.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace korva {

// A pattern of valid source cells and, for each destination cell without data at the levels
// of that pattern, its donor among them (-1 for the other cells): a level with the same valid
// cells has the same cells without data, and so the same donors.
struct pattern_donors {
    std::vector<std::uint8_t> valid;
    std::vector<std::int32_t> donors;
    bool held = false; // valid and donors are those of a level
};

// The patterns whose donors are kept: two, so that levels which alternate between two
// patterns (sea ice at some levels only, say) search each once.
constexpr std::size_t patterns_kept = 2;

// The working arrays of the compute, allocated once before anything is written and reused
// by every level.
struct work_arrays {
    link_runs runs;                      // the links arranged by destination cell
    std::vector<double> source_coverage; // the source mask remapped onto the destination
    std::vector<double> result;          // the remapped field of the current level
    std::vector<double> frac_area;       // normalisation divisor
    source_terms terms; // a level's values and gradients, allocated only for second-order maps

    // The nearest-donor fill only: the run's donors (per destination cell, -1 for none) and
    // the index that found them (none when no cell lacks data at every level).
    std::vector<std::int32_t> donors;
    std::unique_ptr<donor_index> run_index;

    // Only for data with missing values: the level's validity of each source cell (active and
    // not missing), its remapped coverage, the destination cells a skipped link names.
    std::vector<std::uint8_t> level_valid;
    std::vector<double> level_coverage;
    std::vector<std::uint8_t> touched;

    // The nearest-donor fill of data with missing values only: the index of the valid cells of
    // a pattern, made for the cells whose donors the run's index could not find cheaply; the
    // donors of the last patterns searched, and which of them the current level uses.
    std::unique_ptr<donor_index> pattern_index;
    std::array<pattern_donors, patterns_kept> patterns;
    std::size_t pattern_in_use = 0;
};

// What the levels of a run are: whether their data may hold missing values.
struct level_kind {
    bool missing_data = false;
};

// Arranges the links by destination cell and allocates the working arrays of the run.
void allocate_work_arrays(work_arrays& work, fill_rule fill, level_remap how,
                          const weights_file& weights, level_kind levels);

} // namespace korva
