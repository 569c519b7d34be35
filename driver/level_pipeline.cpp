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
void remap_levels(program which, run_state& state, std::ostream& out, const run_options& options,
                  thread_team& team, level_worker& worker) {
    const weights_file& weights = state.weights;
    const input_field& input = state.input;
    work_arrays& work = state.work;
    level_buffers& levels = state.levels;
    const output_file& output = state.output;
    std::function<void(run_phase)> ended;
    if (options.hook != nullptr) {
        ended = [&](run_phase phase) { options.hook->ended(phase, state); };
    }
    const auto tell = [&](run_phase phase) {
        if (ended) {
            ended(phase);
        }
    };
    const auto slot_of = [&](std::size_t n) -> level_slot& { return levels.slots[n % 2]; };

    // The compute of level n, on the worker: the level as doubles, its remap and finish, then
    // its source cells without data masked for its input record.
    const std::function<void(std::size_t)> compute = [&](std::size_t n) {
        tell(run_phase::compute_start);
        level_slot& slot = slot_of(n);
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
    };
    // However the loop is left, the worker computes nothing of it afterwards: its compute
    // refers to what this function holds.
    struct settled_on_exit {
        level_worker& worker;
        ~settled_on_exit() { worker.settle(); }
    } const settled{worker};

    const auto ntime = static_cast<std::size_t>(input.ntime);
    if (ntime == 0) {
        return;
    }
    korva::progress progress(options.progress, "remapped", "levels", ntime);
    input.watch.refuse_shrunk();
    read_level(input, 0, slot_of(0).stored);
    tell(run_phase::level_read);
    worker.start(0, compute);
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
            tell(run_phase::level_read);
        }
        write_time(output, n, input.time[n]);
        tell(run_phase::time_write);
        worker.await();
        tell(run_phase::compute_wait);
        std::swap(work.result, levels.written_result);
        if (next && !read_failure) {
            worker.start(n + 1, compute);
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
