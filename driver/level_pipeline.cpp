#include "level_pipeline.hpp"

#include "level_compute.hpp"
#include "level_worker.hpp"
#include "normalise.hpp"

#include <exception>
#include <utility>

namespace korva {

// Every netCDF call is made on the calling thread, the I/O thread; a level worker computes the
// levels beside it with the team. While level n is computed, the I/O thread writes level
// n - 1, reads level n + 1 and writes the time of level n, so that the writes of each record
// still follow the file's order of variables:
//
//     I/O thread:     read 0 | read 1, time 0 | await 0 | write 0, read 2, time 1 | await 1 | ...
//     level worker:   compute 0 ...............  compute 1 .........................  ...
//
// What the run shows is that of the levels done one after the other (read, time, compute,
// input, field): a level's compute that stops does so once the time of its level is written,
// and a read that fails is reported once the levels before it are written, not when it
// happened.
void remap_levels(program which, run_state& state, const run_options& options, thread_team& team) {
    const weights_file& weights = state.weights;
    const input_field& input = state.input;
    work_arrays& work = state.work;
    level_buffers& levels = state.levels;
    const output_file& output = state.output;
    step_hook ended;
    if (options.hook != nullptr) {
        ended = [&](compute_step step) { options.hook->ended(step, state); };
    }
    const auto tell = [&](auto step) {
        if (options.hook != nullptr) {
            options.hook->ended(step, state);
        }
    };
    const auto slot_of = [&](std::size_t n) -> level_slot& { return levels.slots[n % 2]; };

    // The compute of level n, on the worker: the level as doubles, its remap and finish, then
    // its source cells without data masked for its input record.
    level_worker worker([&](std::size_t n) {
        tell(compute_step::compute_start);
        level_slot& slot = slot_of(n);
        team.run([&](work_share share) {
            const item_range cells = items_of(share, input.level_size());
            widen_level(slot, input, cells.first, cells.end);
        });
        const std::span<double> level = slot.level();
        tell(compute_step::widen);
        const std::span<const std::uint8_t> valid = compute_level(
            fill_of(which), state.how, weights, work, level, input.missing, ended, &team);
        team.run([&](work_share share) { mask_source(level, valid, share); });
        tell(compute_step::source_mask);
    });

    const auto ntime = static_cast<std::size_t>(input.ntime);
    if (ntime == 0) {
        return;
    }
    korva::progress progress(options.progress, "remapped", "levels", ntime);
    input.watch.refuse_shrunk();
    read_level(input, 0, slot_of(0).stored);
    tell(compute_step::level_read);
    worker.start(0);
    for (std::size_t n = 0; n < ntime; ++n) {
        const bool next = n + 1 < ntime;
        std::exception_ptr read_failure;
        if (next) {
            try {
                input.watch.refuse_shrunk();
                read_level(input, n + 1, slot_of(n + 1).stored);
            } catch (...) {
                read_failure = std::current_exception();
            }
            tell(compute_step::level_read);
        }
        write_time(output, n, input.time[n]);
        tell(run_phase::time_write);
        worker.await();
        tell(compute_step::compute_wait);
        std::swap(work.result, levels.written_result);
        if (next && !read_failure) {
            worker.start(n + 1);
        }
        write_input(output, n, weights.source, slot_of(n).level());
        tell(run_phase::input_write);
        write_field(output, n, weights.destination, levels.written_result);
        tell(run_phase::field_write);
        progress.advance(n + 1);
        if (read_failure) {
            std::rethrow_exception(read_failure);
        }
    }
}

} // namespace korva
