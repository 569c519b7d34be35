#include "inprocess_run.hpp"

#include "byte_order.hpp"
#include "floors.hpp"
#include "main_flow.hpp"
#include "run_state.hpp"
#include "stopwatch.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace korva::bench {

namespace {

template <class T>
double bytes_of(const std::vector<T>& array) {
    return static_cast<double>(array.capacity() * sizeof(T));
}

template <class... Arrays>
double bytes_of(const Arrays&... arrays) {
    return (bytes_of(arrays) + ...);
}

double grid_bytes(const grid_description& g) {
    return bytes_of(g.dims, g.center_lat, g.center_lon, g.area, g.frac, g.mask);
}

// The indexes of the donor search: the run's, and the one of a pattern of valid cells.
double donor_index_bytes(const work_arrays& work) {
    double bytes = 0.0;
    for (const donor_index* index : {work.run_index.get(), work.pattern_index.get()}) {
        bytes += index == nullptr ? 0.0 : static_cast<double>(index->bytes());
    }
    return bytes;
}

double work_bytes(const run_state& state) {
    const work_arrays& w = state.work;
    return bytes_of(w.runs.destination, w.runs.first, w.runs.order, w.runs.unreached,
                    w.runs.first_weights) +
           bytes_of(w.source_coverage, w.result, w.frac_area, w.terms.values, w.donors,
                    w.level_valid, w.level_coverage, w.touched) +
           bytes_of(w.patterns[0].valid, w.patterns[0].donors, w.patterns[1].valid,
                    w.patterns[1].donors) +
           donor_index_bytes(w);
}

run_sizes sizes_of(const run_state& state) {
    const weights_file& weights = state.weights;
    run_sizes s;
    s.grid1_size = static_cast<std::size_t>(weights.source.size);
    s.grid2_size = static_cast<std::size_t>(weights.destination.size);
    s.links = weights.links.source.size();
    s.num_wts = static_cast<std::size_t>(weights.links.num_wts);
    s.levels = static_cast<std::size_t>(state.input.ntime);
    s.second_order = needs_gradients(state.how);
    s.terms_per_cell = state.work.terms.per_cell;
    // The two records in flight, each with the block it shares with the record before.
    const double record_bytes = static_cast<double>(state.output.records.layout().record_bytes);
    s.level_bytes = bytes_of(state.input.time, state.levels.written_result, state.levels.widened[0],
                             state.levels.widened[1]) +
                    2.0 * (record_bytes + 4096.0);
    for (const source_level& stored : state.source_levels.buffers()) {
        std::visit(
            [&](const auto& values) {
                s.stored_value_bytes = sizeof(values[0]);
                s.level_bytes += bytes_of(values);
            },
            stored.values);
    }
    s.link_bytes = bytes_of(weights.links.source, weights.links.destination, weights.links.weights);
    s.grid_bytes = grid_bytes(weights.source) + grid_bytes(weights.destination);
    s.work_bytes = work_bytes(state);
    s.payload_bytes = s.link_bytes + s.level_bytes + s.grid_bytes + s.work_bytes;
    return s;
}

// Repeats of each kernel timing; the median is kept.
constexpr int kernel_repeats = 5;

// The bytes the remap of a level reads: the source address and the weights it uses of every
// link, the runs (their first positions, destinations, and the link at each position when the
// links are not grouped), the source level or its terms; and those it writes, one destination
// level.
std::vector<std::size_t> kernel_reads(const run_state& state) {
    const remap_links& links = state.weights.links;
    const link_runs& runs = state.work.runs;
    const std::size_t count = links.source.size();
    const bool second_order = needs_gradients(state.how);
    const std::size_t weights_read =
        second_order || runs.first_weights.empty() ? links.weights.size() : count;
    const std::size_t source_values = static_cast<std::size_t>(state.weights.source.size) *
                                      (second_order ? state.work.terms.per_cell : 1);
    return {4 * count,
            8 * weights_read,
            4 * runs.first.size(),
            4 * runs.destination.size(),
            4 * runs.order.size(),
            8 * source_values};
}

// The remap of the last level alone, with each of the thread counts, its arrays where the
// level loop leaves them for it: the cache flushed, then the steps before the remap done again
// (the widening, and the gradients of a second-order map, or else one read of the level); and
// by turns with it a streaming pass over the bytes it reads and writes.
void time_kernel(run_state& state, const std::vector<unsigned>& thread_counts,
                 inprocess_result& result) {
    work_arrays& work = state.work;
    const level_view view = state.source_levels.view_of(0);
    const std::span<double> level =
        view.own_doubles.empty() ? std::span<double>(state.levels.widened[0]) : view.own_doubles;
    if (!view.own_doubles.empty() && !view.big_endian.empty()) {
        // The level's values as the file stores them, which its write left there.
        swap_big_endian(view.own_doubles);
    }
    const grid_description& source = state.weights.source;
    streaming_pass pass(kernel_reads(state), {8 * work.result.size()});
    cache_flusher cache;
    double sum = 0.0;
    for (const unsigned threads : thread_counts) {
        thread_team team(threads);
        std::vector<double> repeats, floors;
        for (int repeat = 0; repeat < kernel_repeats; ++repeat) {
            cache.flush();
            floors.push_back(pass.time(team));
            cache.flush();
            team.run([&](work_share share) {
                const item_range cells = items_of(share, level.size());
                if (view.own_doubles.empty()) {
                    widen_cells(view.values, view.row_length, view.reversed_rows, level,
                                cells.first, cells.end);
                }
                if (needs_gradients(state.how)) {
                    level_terms(state.how, level, source.mask, source, work.terms, share);
                }
            });
            if (!needs_gradients(state.how)) {
                sum += std::accumulate(level.begin(), level.end(), 0.0);
            }
            stopwatch clock;
            remap_level(state.how, level, state.weights.links, work.runs, work.terms, {},
                        work.result, &team);
            repeats.push_back(clock.lap());
        }
        result.kernel.push_back(median(repeats));
        result.kernel_floor.push_back(median(floors));
    }
    if (sum == 42.0) { // keeps the read of the level from being optimised away
        std::printf(" ");
    }
}

// Times every step of the run as the time since the previous step of its thread ended: the
// I/O thread's, or the compute thread's, which starts its clock when it takes up a level. At
// the close, takes the sizes of the run's arrays and times the kernel alone.
class phase_timer : public phase_hook {
  public:
    explicit phase_timer(std::vector<unsigned> kernel_threads)
        : kernel_threads_(std::move(kernel_threads)) {}

    void ended(compute_step step, const run_state&) override {
        const std::lock_guard lock(mutex_);
        phase_times& t = result.times;
        switch (step) {
        case compute_step::compute_start:
            compute_clock_.lap();
            return;
        case compute_step::widen:
            t.widen.push_back(compute_clock_.lap());
            return;
        case compute_step::gradients:
            t.gradients.push_back(compute_clock_.lap());
            return;
        case compute_step::remap:
            t.remap.push_back(compute_clock_.lap());
            return;
        case compute_step::finish:
            finish_ = compute_clock_.lap();
            return;
        case compute_step::source_mask:
            t.normalise_mask.push_back(finish_ + compute_clock_.lap());
            return;
        case compute_step::source_mask_remap:
            t.source_mask_remap = io_clock_.lap();
            return;
        case compute_step::donor_search:
            t.donor_search = io_clock_.lap();
            return;
        case compute_step::level_read:
            t.level_reads.push_back(io_clock_.lap());
            return;
        case compute_step::compute_wait:
            t.compute_waits.push_back(io_clock_.lap());
            return;
        }
    }

    void ended(run_phase phase, const run_state& state) override {
        const std::lock_guard lock(mutex_);
        phase_times& t = result.times;
        const double seconds = io_clock_.lap();
        switch (phase) {
        case run_phase::weights_read:
            if (state.weights.map_type == map_bicubic) {
                throw std::runtime_error("the benchmark runs no bicubic maps");
            }
            t.weights_read = seconds;
            return;
        case run_phase::input_read:
            t.input_read = seconds;
            return;
        case run_phase::work_arrays:
            t.work_arrays = seconds;
            return;
        case run_phase::output_definition:
            t.output_definition = seconds;
            return;
        case run_phase::record_write:
            t.level_writes.push_back(seconds);
            return;
        case run_phase::close:
            t.close = seconds;
            t.writes = t.close;
            for (const double level : t.level_writes) {
                t.writes += level;
            }
            result.sizes = sizes_of(state);
            // The kernel is timed on the state as the run left it: the last level and its
            // gradients.
            time_kernel(const_cast<run_state&>(state), kernel_threads_, result);
            return;
        }
    }

    inprocess_result result;

  private:
    std::vector<unsigned> kernel_threads_;
    std::mutex mutex_;
    stopwatch io_clock_, compute_clock_;
    double finish_ = 0.0;
};

} // namespace

inprocess_result run_inprocess(const std::filesystem::path& dir, bool extrapolating,
                               const std::vector<unsigned>& kernel_threads) {
    const testing::working_dir folder(dir);
    std::ostringstream messages;
    phase_timer timer(kernel_threads);
    run_options options;
    options.hook = &timer;
    main_flow(extrapolating ? program::korva_use_extrap : program::korva_use, "korva_use_in",
              messages, options);
    const remap_inputs config = read_remap_inputs("korva_use_in");
    std::filesystem::remove(config.outfile);
    return timer.result;
}

} // namespace korva::bench
