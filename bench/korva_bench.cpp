// Runs the benchmark cases that make_bench_cases wrote into the folder given as the first
// argument (or only the runs named after it) and prints one table: for each run the whole run
// of the real program (wall time and peak resident memory, from a child process), and its
// phases timed in-process, each beside the floor it is compared with, measured in the same
// run. Exits with status 1 when a target is missed.

#include "bench_cases.hpp"
#include "child_run.hpp"
#include "floors.hpp"
#include "inprocess_run.hpp"
#include "report.hpp"
#include "stopwatch.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korva::bench;

// The targets: peak memory against the payload, and the same whatever the number of levels;
// the whole run against its reads and writes; the kernel against one streaming pass over the
// links; the reads and writes against the library's plain reads and writes.
constexpr double memory_target = 1.2;
constexpr double memory_levels_target = 1.05; // the 1000-level run against the 10-level run
constexpr double whole_run_target = 1.25;     // on the runs of at least 100 levels
constexpr std::size_t whole_run_levels = 100;
constexpr double first_order_kernel_target = 1.0;
constexpr double second_order_kernel_target = 1.5;
constexpr double kernel_speedup_target = 3.0; // at 4 threads against 1
constexpr double io_target = 1.3;

std::filesystem::path program_path(const std::string& program) {
    return program == "korva_use" ? KORVA_USE_EXE : KORVA_USE_EXTRAP_EXE;
}

double mean(const std::vector<double>& seconds) {
    return seconds.empty() ? 0.0
                           : std::accumulate(seconds.begin(), seconds.end(), 0.0) /
                                 static_cast<double>(seconds.size());
}

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", bytes / 1e6);
    return text;
}

// Every figure is measured attempts times and the best kept: the fastest time, the largest
// peak memory. The times per level are pooled and their median is shown, beside the best of
// the floors' medians.
constexpr int attempts = 3;

void keep_least(double& best, double next) {
    best = std::min(best, next);
}

void pool(std::vector<double>& all, const std::vector<double>& more) {
    all.insert(all.end(), more.begin(), more.end());
}

void keep_best(child_cost& best, const child_cost& next) {
    keep_least(best.seconds, next.seconds);
    best.peak_bytes = std::max(best.peak_bytes, next.peak_bytes);
}

void keep_best(phase_times& best, const phase_times& next) {
    keep_least(best.weights_read, next.weights_read);
    keep_least(best.input_read, next.input_read);
    keep_least(best.work_arrays, next.work_arrays);
    keep_least(best.output_definition, next.output_definition);
    keep_least(best.source_mask_remap, next.source_mask_remap);
    keep_least(best.donor_search, next.donor_search);
    keep_least(best.close, next.close);
    keep_least(best.writes, next.writes);
    pool(best.level_reads, next.level_reads);
    pool(best.compute_waits, next.compute_waits);
    pool(best.widen, next.widen);
    pool(best.gradients, next.gradients);
    pool(best.remap, next.remap);
    pool(best.normalise_mask, next.normalise_mask);
    pool(best.level_writes, next.level_writes);
}

void keep_best(floor_times& best, const floor_times& next) {
    keep_least(best.weights_read, next.weights_read);
    keep_least(best.input_read, next.input_read);
    keep_least(best.output_definition, next.output_definition);
    keep_least(best.writes, next.writes);
    keep_least(best.flush, next.flush);
    keep_least(best.link_stream, next.link_stream);
    keep_least(best.gradients, next.gradients);
    keep_least(best.normalise_mask, next.normalise_mask);
}

// The thread counts the runs and the kernel are measured with: 1, 2, 4 and all available
// cores, those above the available cores left out.
std::vector<unsigned> thread_counts() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const unsigned all =
        sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
    std::vector<unsigned> counts;
    for (const unsigned n : {1u, 2u, 4u, all}) {
        if (n <= all && std::find(counts.begin(), counts.end(), n) == counts.end()) {
            counts.push_back(n);
        }
    }
    return counts;
}

std::string threads_name(unsigned n) {
    return std::to_string(n) + (n == 1 ? " thread" : " threads");
}

child_cost run_program(const bench_run& run, const std::filesystem::path& dir,
                       std::optional<unsigned> threads) {
    const child_cost cost = run_child(program_path(run.program), dir, threads);
    std::filesystem::remove(dir / ("out_" + run.name + ".nc"));
    if (cost.exit_status != 0) {
        throw std::runtime_error(run.program + " stopped with status " +
                                 std::to_string(cost.exit_status) + " in " + dir.string());
    }
    return cost;
}

// Runs one case and prints its lines; returns the peak memory of the program.
double benchmark(report& table, const std::filesystem::path& folder, const bench_run& run) {
    const std::filesystem::path dir = folder / run.name;
    const bool extrapolating = run.program == "korva_use_extrap";
    table.run(run.name, run.description + " (" + run.program + ")");
    const std::vector<unsigned> counts = thread_counts();

    child_cost child;
    std::vector<child_cost> by_threads(counts.size());
    inprocess_result in;
    floor_times floor;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const child_cost next = run_program(run, dir, std::nullopt);
        std::vector<child_cost> next_by_threads;
        for (const unsigned n : counts) {
            next_by_threads.push_back(run_program(run, dir, n));
        }
        const inprocess_result next_in = run_inprocess(dir, extrapolating, counts);
        const floor_times next_floor = measure_floors(dir, next_in.sizes);
        if (attempt == 0) {
            child = next;
            by_threads = next_by_threads;
            in = next_in;
            floor = next_floor;
        } else {
            keep_best(child, next);
            for (std::size_t k = 0; k < counts.size(); ++k) {
                keep_best(by_threads[k], next_by_threads[k]);
                keep_least(in.kernel[k], next_in.kernel[k]);
            }
            keep_best(in.times, next_in.times);
            keep_best(floor, next_floor);
        }
    }
    const phase_times& t = in.times;
    const run_sizes& s = in.sizes;
    const double levels = static_cast<double>(s.levels);
    const double reads = t.input_read + median(t.level_reads) * levels;
    const double writes = t.writes / levels;

    const std::string whole_note =
        std::to_string(s.links) + " links, " + std::to_string(s.levels) +
        " levels, default threads; floor: weights read + input read + writes";
    table.compared("whole run", child.seconds, floor.io(), "s",
                   s.levels >= whole_run_levels ? std::optional(whole_run_target) : std::nullopt,
                   whole_note);
    table.compared("whole run, output flushed", child.seconds, floor.io_flushed(), "s", {},
                   "floor: the same, and the flush to the disk of the file the writes leave");
    for (std::size_t k = 0; k < counts.size(); ++k) {
        char note[64];
        std::snprintf(note, sizeof note, "speed-up %.2f",
                      by_threads[0].seconds / by_threads[k].seconds);
        table.compared("  " + threads_name(counts[k]), by_threads[k].seconds, floor.io(), "s", {},
                       note);
    }
    table.compared("peak memory", child.peak_bytes, s.payload_bytes, "MB", memory_target,
                   "floor: payload (links " + megabytes(s.link_bytes) + ", level buffers " +
                       megabytes(s.level_bytes) + ", grids " + megabytes(s.grid_bytes) + ", work " +
                       megabytes(s.work_bytes) + ")");
    table.compared("weights read", t.weights_read, floor.weights_read, "s", io_target);
    table.compared("input read", reads, floor.input_read, "s", io_target,
                   "checks and time axis, then every level; floor: plain reads");
    table.figure("working arrays", t.work_arrays, "s", "with the links arranged by destination");
    table.compared("output definition", t.output_definition, floor.output_definition, "s", {},
                   "floor: plain write of the coordinates");
    table.figure("source mask remap", t.source_mask_remap, "s");
    if (extrapolating) {
        table.figure("donor search", t.donor_search, "s");
    }
    table.figure("level: read", median(t.level_reads), "ms", "I/O thread");
    table.compared("level: writes", writes, floor.flushed_writes() / levels, "ms", io_target,
                   "I/O thread; all levels and the close, per level; floor: plain write of the "
                   "same bytes and its flush to the disk");
    table.compared("output close", t.close, floor.flush, "s", {},
                   "of the writes above: the library's close, the flush to the disk, the rename; "
                   "floor: the flush of the plain writes' file");
    table.figure("level: compute wait", median(t.compute_waits), "ms",
                 "I/O thread waiting for the compute");
    table.figure("level: widen", median(t.widen), "ms",
                 s.stored_value_bytes == 8 ? "double field: used as read" : "compute thread");
    if (s.second_order) {
        table.compared("level: gradients", median(t.gradients), floor.gradients, "ms", {},
                       "floor: one pass over level, mask, gradients");
    }
    table.compared("level: remap", median(t.remap), floor.link_stream, "ms", {},
                   "default threads; floor: one pass over the links");
    table.compared("level: norm + mask", median(t.normalise_mask), floor.normalise_mask, "ms", {},
                   "floor: one pass over its arrays");
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const double kernel = in.kernel[k];
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.0f Mlinks/s",
                      static_cast<double>(s.links) / kernel / 1e6);
        if (counts[k] == 1) {
            table.compared("kernel, 1 thread", kernel, floor.link_stream, "ms",
                           s.second_order ? second_order_kernel_target : first_order_kernel_target,
                           std::string(rate) + "; the remap of one level alone, from memory; "
                                               "floor: one pass over the links");
        } else {
            table.speedup("kernel, " + threads_name(counts[k]), kernel, in.kernel[0], "ms",
                          counts[k] == 4 ? std::optional(kernel_speedup_target) : std::nullopt,
                          rate);
        }
    }
    const double phases =
        t.weights_read + reads + t.work_arrays + t.output_definition + t.source_mask_remap +
        t.donor_search +
        (mean(t.widen) + mean(t.gradients) + mean(t.remap) + mean(t.normalise_mask) + writes) *
            levels;
    table.figure("sum of the phases", phases, "s", "in-process, as if one after the other");
    return child.peak_bytes;
}

// The runs whose peak memory must not depend on the number of levels: the same case with few
// and with many levels.
constexpr const char* few_levels_run = "a2_f10";
constexpr const char* many_levels_run = "a2_f1000";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: korva_bench CASES_FOLDER [RUN...]\n";
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    const std::vector<std::string> chosen(argv + 2, argv + argc);
    try {
        report table;
        stopwatch clock;
        std::map<std::string, double> peak_bytes;
        for (const bench_run& run : bench_runs()) {
            if (chosen.empty() ||
                std::find(chosen.begin(), chosen.end(), run.name) != chosen.end()) {
                peak_bytes[run.name] = benchmark(table, folder, run);
            }
        }
        if (peak_bytes.contains(few_levels_run) && peak_bytes.contains(many_levels_run)) {
            table.run("levels", std::string("peak memory of ") + many_levels_run + " against " +
                                    few_levels_run);
            table.compared("peak memory", peak_bytes[many_levels_run], peak_bytes[few_levels_run],
                           "MB", memory_levels_target, "floor: the run of few levels");
        }
        std::printf("\n%d of %d targets met (%.0f s)\n", table.targets() - table.failures(),
                    table.targets(), clock.lap());
        return table.failures() == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "korva_bench: " << error.what() << '\n';
        return 2;
    }
}
