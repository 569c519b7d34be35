// Runs the benchmark cases that make_bench_cases wrote into the folder given as the first
// argument (or only the runs named after it) and prints one table: for each run the whole run
// of the real program (wall time and peak resident memory, from a child process) at the
// default number of compute threads and at 1, 2 and 4, and its phases timed in-process, each
// beside the floor it is compared with. Everything is measured in rounds: in each round every
// program run, the floors and the in-process run once, in an order that changes from round to
// round, and every figure is the median of the rounds, beside its range. Exits with status 1
// when a target is missed.
//
// KORVA_BENCH_BEFORE, the folder of other builds of korva_use and korva_use_extrap, adds
// their runs to the same rounds, for figures before and after a change.

#include "bench_cases.hpp"
#include "child_run.hpp"
#include "floors.hpp"
#include "inprocess_run.hpp"
#include "report.hpp"
#include "stopwatch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace korva::bench;

// The targets. The whole run against its durable I/O floor, on the runs of at least 100
// levels; the default number of threads against the best of 1, 2 and 4; the spread of the
// whole runs against the spread of the floor; peak memory against the payload and the
// program's own memory, and the same whatever the number of levels; the weights read against
// the library's plain reads; the kernel on one thread against a streaming pass over the bytes
// it reads and writes, and its speed-up on more threads against that pass's.
constexpr std::size_t whole_run_levels = 100;
constexpr double whole_run_target = 1.3;
constexpr double default_threads_target = 1.05;
constexpr double spread_target = 1.3;
constexpr double memory_target = 1.2;
constexpr double memory_levels_target = 1.05; // the 1000-level run against the 10-level run
constexpr double weights_read_target = 1.3;
constexpr double first_order_kernel_target = 1.2;
constexpr double second_order_kernel_target = 1.8;
constexpr double kernel_speedup_target = 0.85; // of the streaming pass's speed-up

constexpr int rounds = 5;

std::filesystem::path program_path(const std::string& folder, const std::string& program) {
    if (!folder.empty()) {
        return std::filesystem::path(folder) / program;
    }
    return program == "korva_use" ? KORVA_USE_EXE : KORVA_USE_EXTRAP_EXE;
}

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", bytes / 1e6);
    return text;
}

double spread(const std::vector<double>& values) {
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return *least > 0.0 ? *most / *least : 0.0;
}

// "0.81-0.95": the range of values, in the unit's scale.
std::string range(const std::vector<double>& values, double scale = 1.0) {
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.3f-%.3f", *least * scale, *most * scale);
    return text;
}

std::string threads_name(std::optional<unsigned> n) {
    return !n ? std::string("default threads")
              : std::to_string(*n) + (*n == 1 ? " thread" : " threads");
}

// One way of running the program: which build, how many threads.
struct variant {
    std::string label;
    std::string folder; // of the programs; empty: this build's
    std::optional<unsigned> threads;
};

std::vector<variant> variants() {
    std::vector<variant> all;
    const char* before = std::getenv("KORVA_BENCH_BEFORE");
    for (const char* build : {"", "before"}) {
        const bool other = std::string(build) == "before";
        if (other && (before == nullptr || *before == '\0')) {
            continue;
        }
        for (const std::optional<unsigned> threads :
             {std::optional<unsigned>(), std::optional(1u), std::optional(2u), std::optional(4u)}) {
            all.push_back(
                {(other ? "before, " : "") + threads_name(threads), other ? before : "", threads});
        }
    }
    return all;
}

struct child_figures {
    std::vector<double> seconds;
    double peak_bytes = 0.0;
};

// Runs the program, returns its cost and the size of the output it wrote (then removed).
child_cost run_program(const bench_run& run, const std::filesystem::path& dir, const variant& v,
                       std::uint64_t& output_bytes) {
    const child_cost cost = run_child(program_path(v.folder, run.program), dir, v.threads);
    const std::filesystem::path output = dir / ("out_" + run.name + ".nc");
    if (cost.exit_status != 0) {
        throw std::runtime_error(run.program + " (" + v.label + ") stopped with status " +
                                 std::to_string(cost.exit_status) + " in " + dir.string());
    }
    output_bytes = std::filesystem::file_size(output);
    std::filesystem::remove(output);
    return cost;
}

double median_of(const std::vector<floor_times>& floors, double floor_times::*figure) {
    std::vector<double> values;
    for (const floor_times& f : floors) {
        values.push_back(f.*figure);
    }
    return median(values);
}

// The per-level figure of the in-process runs: the median over all their levels.
std::vector<double> pooled(const std::vector<inprocess_result>& runs,
                           std::vector<double> phase_times::*figure) {
    std::vector<double> all;
    for (const inprocess_result& r : runs) {
        all.insert(all.end(), (r.times.*figure).begin(), (r.times.*figure).end());
    }
    return all;
}

double median_of(const std::vector<inprocess_result>& runs, double phase_times::*figure) {
    std::vector<double> values;
    for (const inprocess_result& r : runs) {
        values.push_back(r.times.*figure);
    }
    return median(values);
}

// Runs one case and prints its lines; returns the peak memory of the program.
double benchmark(report& table, const std::filesystem::path& folder, const bench_run& run,
                 double empty_program_bytes) {
    const std::filesystem::path dir = folder / run.name;
    const bool extrapolating = run.program == "korva_use_extrap";
    table.run(run.name, run.description + " (" + run.program + ")");
    const std::vector<variant> ways = variants();
    const std::vector<unsigned>& counts = kernel_thread_counts();

    std::vector<child_figures> children(ways.size());
    std::vector<floor_times> floors;
    std::vector<inprocess_result> inprocess;
    std::uint64_t output_bytes = 0;
    // The first run gives the size of the output the floor writes.
    (void)run_program(run, dir, ways[0], output_bytes);
    for (int round = 0; round < rounds; ++round) {
        // Each round takes the program runs, then the floors and the in-process run, from
        // another starting point, forwards or backwards.
        const std::size_t slots = ways.size() + 1;
        for (std::size_t k = 0; k < slots; ++k) {
            const std::size_t step = (k + static_cast<std::size_t>(round) * 3) % slots;
            const std::size_t slot = round % 2 == 0 ? step : slots - 1 - step;
            if (slot < ways.size()) {
                const child_cost cost = run_program(run, dir, ways[slot], output_bytes);
                children[slot].seconds.push_back(cost.seconds);
                children[slot].peak_bytes = std::max(children[slot].peak_bytes, cost.peak_bytes);
            } else {
                inprocess.push_back(run_inprocess(dir, extrapolating, counts));
                floors.push_back(measure_floors(dir, inprocess.back().sizes, output_bytes));
            }
        }
    }
    const run_sizes& s = inprocess.back().sizes;
    const double levels = static_cast<double>(s.levels);

    // The whole run.
    std::vector<double> io_floor;
    for (const floor_times& f : floors) {
        io_floor.push_back(f.io());
    }
    const child_figures& by_default = children[0];
    const bool long_run = s.levels >= whole_run_levels;
    table.compared("whole run", median(by_default.seconds), median(io_floor), "s",
                   long_run ? std::optional(whole_run_target) : std::nullopt,
                   std::to_string(s.links) + " links, " + std::to_string(s.levels) +
                       " levels, default threads, " + range(by_default.seconds) +
                       " s; floor: weights read + field read + writes + flush, " + range(io_floor) +
                       " s");
    table.compared("spread", spread(by_default.seconds), spread(io_floor), "x",
                   long_run ? std::optional(spread_target) : std::nullopt,
                   "max/min of the whole runs; floor: the same of the I/O floor");
    double best_fixed = 0.0;
    for (std::size_t k = 0; k < ways.size(); ++k) {
        const double seconds = median(children[k].seconds);
        if (k > 0 && ways[k].folder.empty() && (best_fixed == 0.0 || seconds < best_fixed)) {
            best_fixed = seconds;
        }
        if (k > 0) {
            table.compared("  " + ways[k].label, seconds, median(io_floor), "s", {},
                           range(children[k].seconds) + " s, spread " +
                               std::to_string(spread(children[k].seconds)).substr(0, 4) +
                               ", peak " + megabytes(children[k].peak_bytes) + " MB");
        }
    }
    table.compared("default threads", median(by_default.seconds), best_fixed, "s",
                   long_run ? std::optional(default_threads_target) : std::nullopt,
                   "floor: the best of 1, 2 and 4 threads");
    const double program_bytes = s.payload_bytes + empty_program_bytes;
    table.compared("peak memory", by_default.peak_bytes, program_bytes, "MB", memory_target,
                   "floor: payload (links " + megabytes(s.link_bytes) + ", levels and records " +
                       megabytes(s.level_bytes) + ", grids " + megabytes(s.grid_bytes) + ", work " +
                       megabytes(s.work_bytes) + ") + the empty program " +
                       megabytes(empty_program_bytes));

    // The phases, in-process.
    const double level_read = median(pooled(inprocess, &phase_times::level_reads));
    std::vector<double> reads, writes;
    for (const inprocess_result& r : inprocess) {
        reads.push_back(r.times.input_read + median(r.times.level_reads) * levels);
        writes.push_back(r.times.writes);
    }
    table.compared("weights read", median_of(inprocess, &phase_times::weights_read),
                   median_of(floors, &floor_times::weights_read), "s", weights_read_target,
                   "floor: the library's plain reads of every variable into fresh memory");
    table.compared("  into backed memory", median_of(inprocess, &phase_times::weights_read),
                   median_of(floors, &floor_times::weights_read_backed), "s", {},
                   "floor: the same reads into memory written once before");
    table.compared("input read", median(reads), median_of(floors, &floor_times::input_read), "s",
                   {}, "checks and time axis, then every level; floor: plain reads of the levels");
    table.figure("working arrays", median_of(inprocess, &phase_times::work_arrays), "s",
                 "with the links arranged by destination");
    table.compared("output definition", median_of(inprocess, &phase_times::output_definition),
                   median_of(floors, &floor_times::output_definition), "s", {},
                   "floor: plain write of the coordinates");
    table.figure("source mask remap", median_of(inprocess, &phase_times::source_mask_remap), "s");
    if (extrapolating) {
        table.figure("donor search", median_of(inprocess, &phase_times::donor_search), "s");
    }
    table.figure("level: read", level_read, "ms", "I/O thread");
    std::vector<double> flushed_writes;
    for (const floor_times& f : floors) {
        flushed_writes.push_back(f.flushed_writes());
    }
    table.compared("level: writes", median(writes) / levels, median(flushed_writes) / levels, "ms",
                   {},
                   "I/O thread; all records and the close, per level; floor: plain writes of "
                   "the same bytes and their flush");
    table.compared("output close", median_of(inprocess, &phase_times::close),
                   median_of(floors, &floor_times::flush), "s", {},
                   "of the writes above: the rest of the records, the flush, the rename; "
                   "floor: the flush of the plain writes");
    table.figure("level: compute wait", median(pooled(inprocess, &phase_times::compute_waits)),
                 "ms", "I/O thread waiting for the compute");
    table.figure("level: widen", median(pooled(inprocess, &phase_times::widen)), "ms",
                 "compute threads, with the byte order");
    if (s.second_order) {
        table.compared("level: gradients", median(pooled(inprocess, &phase_times::gradients)),
                       median_of(floors, &floor_times::gradients), "ms", {},
                       "floor: one pass over level, mask, gradients");
    }
    table.figure("level: remap", median(pooled(inprocess, &phase_times::remap)), "ms",
                 "threads of the run");
    table.compared("level: norm + mask", median(pooled(inprocess, &phase_times::normalise_mask)),
                   median_of(floors, &floor_times::normalise_mask), "ms", {},
                   "with the records staged; floor: one pass over the arrays of norm + mask");

    // The kernel alone, against a streaming pass over the bytes it reads and writes with as
    // many threads.
    std::vector<double> kernel(counts.size()), stream(counts.size());
    for (std::size_t k = 0; k < counts.size(); ++k) {
        std::vector<double> kernels, streams;
        for (std::size_t r = 0; r < inprocess.size(); ++r) {
            kernels.push_back(inprocess[r].kernel[k]);
            streams.push_back(inprocess[r].kernel_floor[k]);
        }
        kernel[k] = median(kernels);
        stream[k] = median(streams);
    }
    for (std::size_t k = 0; k < counts.size(); ++k) {
        char rate[96];
        std::snprintf(rate, sizeof rate, "%.0f Mlinks/s; floor: a pass over its bytes, %.3f ms",
                      static_cast<double>(s.links) / kernel[k] / 1e6, stream[k] * 1e3);
        if (counts[k] == 1) {
            table.compared("kernel, 1 thread", kernel[k], stream[k], "ms",
                           s.second_order ? second_order_kernel_target : first_order_kernel_target,
                           rate);
        } else {
            // The kernel's speed-up against the pass's speed-up on as many threads.
            const double kernel_speedup = kernel[0] / kernel[k];
            const double stream_speedup = stream[0] / stream[k];
            table.at_least("kernel, " + threads_name(counts[k]), kernel_speedup, stream_speedup,
                           "x", kernel_speedup_target,
                           "speed-up over 1 thread, against the pass's; " + std::string(rate));
        }
    }
    return by_default.peak_bytes;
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
        // The memory of a program linked as the programs are that does nothing.
        const child_cost empty = run_child(KORVA_BENCH_EMPTY_EXE, folder, std::nullopt);
        std::map<std::string, double> peak_bytes;
        for (const bench_run& run : bench_runs()) {
            if (chosen.empty() ||
                std::find(chosen.begin(), chosen.end(), run.name) != chosen.end()) {
                peak_bytes[run.name] = benchmark(table, folder, run, empty.peak_bytes);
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
