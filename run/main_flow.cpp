#include "main_flow.hpp"

#include "level_compute.hpp"
#include "level_pipeline.hpp"
#include "level_worker.hpp"
#include "message.hpp"
#include "output_records.hpp"
#include "run_state.hpp"
#include "weights_read.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva {

void main_flow(program which, const std::filesystem::path& config_path, std::ostream& out,
               const run_options& options) {
    // The environment is read first: a run it cannot configure stops before anything is done.
    const std::optional<unsigned> threads = requested_threads();
    run_state state;
    const auto ended = [&](run_phase phase) {
        if (options.hook != nullptr) {
            options.hook->ended(phase, state);
        }
    };
    step_hook compute_ended;
    if (options.hook != nullptr) {
        compute_ended = [&](compute_step step) { options.hook->ended(step, state); };
    }
    const remap_inputs& config = state.config;
    weights_file& weights = state.weights;
    work_arrays& work = state.work;

    state.config_watch = open_run_configuration(config_path);
    state.config = read_remap_inputs(state.config_watch);
    echo_remap_inputs(out, config);

    weights_read loaded = read_weights(config.remap_wgt, out);
    weights = std::move(loaded.weights);
    state.how = choose_level_remap(weights.map_type, config.fromregular);
    check_second_order_is_possible(state.how, weights);
    ended(run_phase::weights_read);

    state.input = read_input(config.infile, config.var, config.invertlat, weights.source, out);
    ended(run_phase::input_read);
    allocate_work_arrays(work, fill_of(which), state.how, weights,
                         {.missing_data = !state.input.missing.empty()});
    state.source_levels = input_levels(state.input);
    state.levels = allocate_level_buffers(state.input.level_size(),
                                          static_cast<std::size_t>(weights.destination.size),
                                          state.source_levels.widened());
    ended(run_phase::work_arrays);

    // The files the run reads, which the output must never replace.
    std::vector<read_file> reads;
    for (const std::optional<read_file>& read :
         {state.config_watch.as_read_file(), loaded.file, state.input.watch.as_read_file()}) {
        if (read) {
            reads.push_back(*read);
        }
    }
    state.output = define_output(
        make_output_request(config, weights.title, which == program::korva_use, std::move(reads)),
        weights, state.input, out);
    ended(run_phase::output_definition);

    // Started once for the run, the compute thread of the level loop first: a run that cannot
    // start it stops, one that cannot start every helper of the team goes on with those it
    // has. The threads stop when the run ends, also after a stop. Levels too small to share
    // out take two compute threads at most by default.
    const unsigned asked = team_threads(threads, level_work(weights));
    level_worker worker(asked);
    thread_team team(asked);
    if (const std::string shortfall = team.shortfall(); !shortfall.empty()) {
        print_line(out, shortfall);
    }
    prepare_levels(fill_of(which), weights, work, options.progress, compute_ended, &team);

    {
        output_records records(state, options);
        const level_plan plan{.fill = fill_of(which), .order = state.how, .mask_source = true};
        // Threads asked for compute every level; by default, as many as keep up with the I/O.
        std::optional<thread_pacing> pacing;
        if (!threads) {
            pacing.emplace(team.started());
        }
        remap_levels(state.source_levels, records, plan, weights, work, state.levels, team, worker,
                     compute_ended, pacing ? &*pacing : nullptr);
    }
    close_output(state.output);
    ended(run_phase::close);
}

} // namespace korva
