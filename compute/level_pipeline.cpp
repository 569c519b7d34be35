#include "level_pipeline.hpp"

#include "level_compute.hpp"
#include "normalise.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace korva {

namespace {

// True when the level's values, as they are, are the level as doubles.
bool doubles_in_order(const level_view& view) {
    return !view.reversed_rows && view.column_shift == 0 && view.masked.empty() &&
           std::holds_alternative<std::span<const double>>(view.values);
}

void tell(const step_hook& ended, compute_step step) {
    if (ended) {
        ended(step);
    }
}

// The compute of level n, which view holds, into work.result: its values in the machine's
// byte order where the source left them in a file's, the level as doubles (the source's own,
// else its values as they are when they need no change, else widened into widened), its remap
// and finish, then, when the plan asks, its source cells without data masked, and the sink's
// encoding of the level. Returns the level as doubles.
std::span<const double> compute_view(std::size_t n, const level_view& view, const level_plan& plan,
                                     const weights_file& weights, work_arrays& work,
                                     std::span<double> widened, level_sink& sink, thread_team* team,
                                     const step_hook& ended) {
    static const data_missing no_missing;
    tell(ended, compute_step::compute_start);
    if (!view.big_endian.empty()) {
        run_shared(team, [&](work_share share) {
            const item_range cells = items_of(share, stored_size(view.values));
            stored_to_machine_order(view.values, view.big_endian, cells.first, cells.end);
        });
    }
    std::span<double> writable = view.own_doubles;
    const bool as_they_are = writable.empty() && !plan.mask_source && doubles_in_order(view);
    if (writable.empty() && !as_they_are) {
        writable = widened;
        run_shared(team, [&](work_share share) {
            const item_range cells = items_of(share, writable.size());
            widen_cells(view.values, view.row_length, view.reversed_rows, writable, cells.first,
                        cells.end, view.masked, view.column_shift);
        });
    }
    const std::span<const double> level = as_they_are
                                              ? std::get<std::span<const double>>(view.values)
                                              : std::span<const double>(writable);
    tell(ended, compute_step::widen);
    const std::span<const std::uint8_t> valid =
        compute_level(plan.fill, plan.order, weights, work, level,
                      view.missing != nullptr ? *view.missing : no_missing, ended, team);
    run_shared(team, [&](work_share share) {
        if (plan.mask_source) {
            mask_source(writable, valid, share);
        }
        sink.encode(n, level, work.result, share);
    });
    tell(ended, compute_step::source_mask);
    return level;
}

} // namespace

void remap_levels(level_source& source, level_sink& sink, const level_plan& plan,
                  const weights_file& weights, work_arrays& work, level_buffers& buffers,
                  thread_team& team, level_worker& worker, const step_hook& ended,
                  thread_pacing* pacing) {
    using clock = std::chrono::steady_clock;
    // The levels in flight, level n at n % 2: as the source hands it over, and as doubles.
    std::array<level_view, 2> views;
    std::array<std::span<const double>, 2> as_doubles;

    // The time the compute of the last level took, written on the worker, read once it is
    // awaited.
    double compute_seconds = 0.0;
    // The compute of level n, on the worker.
    const std::function<void(std::size_t)> compute = [&](std::size_t n) {
        const clock::time_point computing = clock::now();
        as_doubles[n % 2] = compute_view(n, views[n % 2], plan, weights, work,
                                         buffers.widened[n % 2], sink, &team, ended);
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
    tell(ended, compute_step::level_read);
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
            tell(ended, compute_step::level_read);
        }
        sink.begin(n);
        const double io_seconds = std::chrono::duration<double>(clock::now() - handed_over).count();
        worker.await();
        tell(ended, compute_step::compute_wait);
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

void remap_levels_in_lanes(level_source& source, level_sink& sink, const level_plan& plan,
                           const weights_file& weights, std::span<level_lane> lanes,
                           const step_hook& ended) {
    const std::size_t ways = lanes.size();
    const std::size_t count = source.levels();
    // The levels in flight, level n at n % (ways + 1): as the source hands it over, and as
    // doubles. Level n is computed by lane n % ways into its buffer (n / ways) % 2.
    std::vector<level_view> views(ways + 1);
    std::vector<std::span<const double>> as_doubles(ways + 1);
    const std::function<void(std::size_t)> compute = [&](std::size_t n) {
        level_lane& lane = lanes[n % ways];
        std::vector<double>& widened = lane.buffers.widened[(n / ways) % 2];
        as_doubles[n % (ways + 1)] = compute_view(n, views[n % (ways + 1)], plan, weights,
                                                  lane.work, widened, sink, nullptr, ended);
    };
    struct settled_on_exit {
        std::span<level_lane> lanes;
        ~settled_on_exit() {
            for (level_lane& lane : lanes) {
                lane.worker->settle();
            }
        }
    } const settled{lanes};

    // A read that fails is reported once the levels before it are written.
    std::optional<std::size_t> failed_at;
    std::exception_ptr read_failure;
    const auto read_and_start = [&](std::size_t m) {
        if (failed_at) {
            return;
        }
        try {
            views[m % (ways + 1)] = source.read(m);
        } catch (...) {
            failed_at = m;
            read_failure = std::current_exception();
            return;
        }
        tell(ended, compute_step::level_read);
        lanes[m % ways].worker->start(m, compute);
    };
    for (std::size_t m = 0; m < std::min(ways, count); ++m) {
        read_and_start(m);
    }
    for (std::size_t n = 0; n < count; ++n) {
        if (failed_at == n) {
            std::rethrow_exception(read_failure);
        }
        sink.begin(n);
        level_lane& lane = lanes[n % ways];
        lane.worker->await();
        tell(ended, compute_step::compute_wait);
        std::swap(lane.work.result, lane.buffers.written_result);
        if (n + ways < count) {
            read_and_start(n + ways);
        }
        sink.write(n, as_doubles[n % (ways + 1)], lane.buffers.written_result);
    }
}

} // namespace korva
