#include "level_pipeline.hpp"

#include "level_compute.hpp"
#include "normalise.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

namespace korva {

namespace {

// True when the level's values, as they are, are the level as doubles.
bool doubles_in_order(const level_view& view) {
    return !view.reversed_rows && view.masked.empty() &&
           std::holds_alternative<std::span<const double>>(view.values);
}

} // namespace

void remap_levels(level_source& source, level_sink& sink, const level_plan& plan,
                  const weights_file& weights, work_arrays& work, level_buffers& buffers,
                  thread_team& team, level_worker& worker, const step_hook& ended,
                  thread_pacing* pacing) {
    using clock = std::chrono::steady_clock;
    const auto tell = [&](compute_step step) {
        if (ended) {
            ended(step);
        }
    };
    const data_missing no_missing;
    // The levels in flight, level n at n % 2: as the source hands it over, and as doubles.
    std::array<level_view, 2> views;
    std::array<std::span<const double>, 2> as_doubles;

    // The compute of level n, on the worker: the level as doubles, its remap and finish, then,
    // when the plan asks, its source cells without data masked.
    // The time the compute of the last level took, written on the worker, read once it is
    // awaited.
    double compute_seconds = 0.0;
    const std::function<void(std::size_t)> compute = [&](std::size_t n) {
        const clock::time_point computing = clock::now();
        tell(compute_step::compute_start);
        const level_view& view = views[n % 2];
        if (!view.big_endian.empty()) {
            team.run([&](work_share share) {
                const item_range cells = items_of(share, stored_size(view.values));
                stored_to_machine_order(view.values, view.big_endian, cells.first, cells.end);
            });
        }
        // The source's own doubles, else its values as they are when they need no change,
        // else the values widened into the level's buffer.
        std::span<double> writable = view.own_doubles;
        const bool as_they_are = writable.empty() && !plan.mask_source && doubles_in_order(view);
        if (writable.empty() && !as_they_are) {
            writable = buffers.widened[n % 2];
            team.run([&](work_share share) {
                const item_range cells = items_of(share, writable.size());
                widen_cells(view.values, view.row_length, view.reversed_rows, writable, cells.first,
                            cells.end, view.masked);
            });
        }
        as_doubles[n % 2] = as_they_are ? std::get<std::span<const double>>(view.values)
                                        : std::span<const double>(writable);
        tell(compute_step::widen);
        const std::span<const std::uint8_t> valid =
            compute_level(plan.fill, plan.order, weights, work, as_doubles[n % 2],
                          view.missing != nullptr ? *view.missing : no_missing, ended, &team);
        team.run([&](work_share share) {
            if (plan.mask_source) {
                mask_source(writable, valid, share);
            }
            sink.encode(n, as_doubles[n % 2], work.result, share);
        });
        tell(compute_step::source_mask);
        compute_seconds = std::chrono::duration<double>(clock::now() - computing).count();
    };
    // However the loop is left, the worker computes nothing of it afterwards: its compute
    // refers to what this function holds; and the team has all its threads again.
    struct settled_on_exit {
        level_worker& worker;
        thread_team& team;
        ~settled_on_exit() {
            worker.settle();
            team.use(team.started());
        }
    } const settled{worker, team};

    const std::size_t count = source.levels();
    if (count == 0) {
        return;
    }
    const auto start = [&](std::size_t n) {
        if (pacing != nullptr) {
            team.use(pacing->threads());
        }
        worker.start(n, compute);
        return clock::now();
    };
    views[0] = source.read(0);
    tell(compute_step::level_read);
    // When the level being computed was handed over.
    clock::time_point handed_over = start(0);
    for (std::size_t n = 0; n < count; ++n) {
        const bool next = n + 1 < count;
        std::exception_ptr read_failure;
        if (next) {
            try {
                views[(n + 1) % 2] = source.read(n + 1);
            } catch (...) {
                read_failure = std::current_exception();
            }
            tell(compute_step::level_read);
        }
        sink.begin(n);
        const double io_seconds = std::chrono::duration<double>(clock::now() - handed_over).count();
        worker.await();
        tell(compute_step::compute_wait);
        if (pacing != nullptr) {
            pacing->level_done(compute_seconds, io_seconds);
        }
        std::swap(work.result, buffers.written_result);
        if (next && !read_failure) {
            handed_over = start(n + 1);
        }
        sink.write(n, as_doubles[n % 2], buffers.written_result);
        if (read_failure) {
            std::rethrow_exception(read_failure);
        }
    }
}

} // namespace korva
