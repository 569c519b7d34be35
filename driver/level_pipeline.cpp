#include "level_pipeline.hpp"

#include "donor_search.hpp"
#include "normalise.hpp"

namespace korva {

void remap_levels(program which, run_state& state, std::ostream& out, const run_options& options) {
    const weights_file& weights = state.weights;
    input_field& input = state.input;
    work_arrays& work = state.work;
    const output_file& output = state.output;
    const auto ended = [&](run_phase phase) {
        if (options.hook != nullptr) {
            options.hook->ended(phase, state);
        }
    };

    const auto ntime = static_cast<std::size_t>(input.ntime);
    korva::progress levels(options.progress, "remapped", "levels", ntime);
    for (std::size_t n = 0; n < ntime; ++n) {
        write_time(output, n, input.time[n]);
        ended(run_phase::time_write);
        const std::span<double> level = input.values.level(n, work.source_level);
        ended(run_phase::widen);
        if (needs_gradients(state.how)) {
            level_gradients(state.how, level, weights.source, work.gradients);
            ended(run_phase::gradients);
        }
        remap_level(state.how, level, weights.links, work.gradients, work.result, out);
        ended(run_phase::remap);
        normalise(work.result, weights.map_type, weights.norm_opt, weights.destination,
                  work.frac_area);
        if (which == program::korva_use_extrap) {
            fill_from_donors(work.result, work.donors, weights.destination.mask,
                             work.source_coverage, level);
        } else {
            mask_destination(work.result, weights.destination.mask, work.source_coverage);
        }
        ended(run_phase::finish);
        write_field(output, n, weights.destination, work.result);
        ended(run_phase::field_write);
        mask_source(level, weights.source.mask);
        ended(run_phase::source_mask);
        write_input(output, n, weights.source, level);
        ended(run_phase::input_write);
        levels.advance(n + 1);
    }
}

} // namespace korva
