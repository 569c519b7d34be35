/*
 * Computes the levels in memory, without reading or writing files. prepare_levels runs once and
 * leaves the source coverage and, for korva_use_extrap, the donors in work; compute_level then
 * uses them for each level and leaves its answer in work.result.
 */
#include "level_compute.hpp"

#include "donor_search.hpp"
#include "normalise.hpp"
#include "remap.hpp"

namespace korva {

namespace {

void tell(const std::function<void(run_phase)>& ended, run_phase phase) {
    // An empty function would throw when called, so a run without a hook passes through here
    // silently.
    if (ended) {
        ended(phase);
    }
}

} // namespace

void prepare_levels(program which, const weights_file& weights, work_arrays& work,
                    progress_target progress, const std::function<void(run_phase)>& ended) {
    // The coverage comes first because find_donors takes it as input.
    remap_mask(work.source_coverage, weights.links, weights.source.mask);
    tell(ended, run_phase::source_mask_remap);
    if (which == program::korva_use_extrap) {
        find_donors(work.donors, work.source_trig, work.destination_trig, weights.source.mask,
                    weights.destination.mask, work.source_coverage, progress);
        tell(ended, run_phase::donor_search);
    }
}

void compute_level(program which, level_remap how, const weights_file& weights, work_arrays& work,
                   std::span<const double> level, std::ostream& out,
                   const std::function<void(run_phase)>& ended) {
    if (needs_gradients(how)) {
        level_gradients(how, level, weights.source, work.gradients);
        tell(ended, run_phase::gradients);
    }
    remap_level(how, level, weights.links, work.gradients, work.result, out);
    tell(ended, run_phase::remap);
    // Normalising precedes filling and masking, so that donor values taken from level and missing
    // values are not divided by a cell's fraction or area.
    normalise(work.result, weights.map_type, weights.norm_opt, weights.destination, work.frac_area);
    if (which == program::korva_use_extrap) {
        fill_from_donors(work.result, work.donors, weights.destination.mask, work.source_coverage,
                         level);
    } else {
        mask_destination(work.result, weights.destination.mask, work.source_coverage);
    }
    tell(ended, run_phase::finish);
}

} // namespace korva
