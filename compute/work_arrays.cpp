/*
 * Sizes the arrays of the compute by the two grids of the weights file, n1 source and n2
 * destination cells, and leaves alone those that the fill, the remap order or the data do not call
 * for.
 */
#include "work_arrays.hpp"

#include "allocate.hpp"

namespace korva {

void allocate_work_arrays(work_arrays& work, fill_rule fill, level_remap how,
                          const weights_file& weights, level_kind levels) {
    const auto n1 = static_cast<std::size_t>(weights.source.size);
    const auto n2 = static_cast<std::size_t>(weights.destination.size);
    work.runs = arrange_links(weights.links, n2);
    // Must follow the assignment above, which replaces work.runs as a whole.
    if (how == level_remap::first_order) {
        keep_first_weights(work.runs, weights.links);
    }
    // The messages of a failed allocation name the arrays as the run's messages always have.
    allocate(work.source_coverage, n2, "grid1_mask_grid2");
    allocate(work.result, n2, "grid2_tmp");
    allocate(work.frac_area, n2, "grid2_frac_area");
    if (levels.missing_data) {
        allocate(work.level_valid, n1, "the source cells valid at a level");
        allocate(work.level_coverage, n2, "the coverage of a level");
        allocate(work.touched, n2, "the cells of skipped links");
    }
    if (needs_gradients(how)) {
        // Set before the allocation, whose size it gives: 3 terms for each of 1000 source cells
        // make 3000 values.
        work.terms.per_cell = terms_per_cell(how, weights.links.num_wts);
        allocate(work.terms.values, n1 * work.terms.per_cell, "the source values and gradients");
    }
    // Without missing values the valid source cells are the same at every level, so no patterns
    // are needed. held is not set here: the arrays have their size but stand for no level yet.
    if (fill == fill_rule::nearest_donor && levels.missing_data) {
        for (pattern_donors& pattern : work.patterns) {
            allocate(pattern.valid, n1, "the source cells valid at the levels searched");
            allocate(pattern.donors, n2, "the donors of a level");
        }
    }
}

} // namespace korva
