#include "level_pipeline.hpp"

#include "level_compute.hpp"
#include "normalise.hpp"

namespace korva {

void remap_levels(program which, run_state& state, std::ostream& out, const run_options& options,
                  thread_team& team) {
    const weights_file& weights = state.weights;
    const input_field& input = state.input;
    work_arrays& work = state.work;
    const output_file& output = state.output;
    level_slot& slot = state.slots.front();
    std::function<void(run_phase)> ended;
    if (options.hook != nullptr) {
        ended = [&](run_phase phase) { options.hook->ended(phase, state); };
    }
    const auto tell = [&](run_phase phase) {
        if (ended) {
            ended(phase);
        }
    };

    const auto ntime = static_cast<std::size_t>(input.ntime);
    korva::progress levels(options.progress, "remapped", "levels", ntime);
    for (std::size_t n = 0; n < ntime; ++n) {
        read_level(input, n, slot.stored);
        tell(run_phase::level_read);
        write_time(output, n, input.time[n]);
        tell(run_phase::time_write);
        team.run([&](work_share share) {
            const item_range cells = items_of(share, input.level_size());
            widen_level(slot, input, cells.first, cells.end);
        });
        const std::span<double> level = slot.level();
        tell(run_phase::widen);
        const std::span<const std::uint8_t> valid =
            compute_level(which, state.how, weights, work, level, input.missing, out, ended, &team);
        team.run([&](work_share share) { mask_source(level, valid, share); });
        tell(run_phase::source_mask);
        write_input(output, n, weights.source, level);
        tell(run_phase::input_write);
        write_field(output, n, weights.destination, work.result);
        tell(run_phase::field_write);
        levels.advance(n + 1);
    }
}

} // namespace korva
