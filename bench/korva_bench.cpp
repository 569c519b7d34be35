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

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace korva::bench;

// The targets: peak memory against the payload, the kernel against one streaming pass over
// the links, the reads and writes against the library's plain reads and writes.
constexpr double memory_target = 1.2;
constexpr double kernel_target = 2.0;
constexpr double io_target = 1.3;

std::filesystem::path program_path(const std::string& program) {
    return program == "korva_use" ? KORVA_USE_EXE : KORVA_USE_EXTRAP_EXE;
}

double sum(const std::vector<double>& seconds) {
    return std::accumulate(seconds.begin(), seconds.end(), 0.0);
}

std::string megabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", bytes / 1e6);
    return text;
}

void benchmark(report& table, const std::filesystem::path& folder, const bench_run& run) {
    const std::filesystem::path dir = folder / run.name;
    const bool extrapolating = run.program == "korva_use_extrap";
    table.run(run.name, run.description + " (" + run.program + ")");

    const child_cost child = run_child(program_path(run.program), dir);
    std::filesystem::remove(dir / ("out_" + run.name + ".nc"));
    if (child.exit_status != 0) {
        throw std::runtime_error(run.program + " stopped with status " +
                                 std::to_string(child.exit_status) + " in " + dir.string());
    }
    const inprocess_result in = run_inprocess(dir, extrapolating);
    const floor_times floor = measure_floors(dir, in.sizes);
    const phase_times& t = in.times;
    const run_sizes& s = in.sizes;
    const double levels = static_cast<double>(s.levels);

    table.figure("whole run", child.seconds, "s",
                 std::to_string(s.links) + " links, " + std::to_string(s.levels) + " levels");
    table.compared("peak memory", child.peak_bytes, s.payload_bytes, "MB", memory_target,
                   "floor: payload (links " + megabytes(s.link_bytes) + ", field " +
                       megabytes(s.field_bytes) + ", grids " + megabytes(s.grid_bytes) + ", work " +
                       megabytes(s.work_bytes) + ")");
    table.compared("weights read", t.weights_read, floor.weights_read, "s", io_target);
    table.compared("input read", t.input_read, floor.input_read, "s", io_target);
    table.figure("working arrays", t.work_arrays, "s");
    table.compared("output definition", t.output_definition, floor.output_definition, "s",
                   io_target, "floor: plain write of the coordinates");
    table.figure("source mask remap", t.source_mask_remap, "s");
    if (extrapolating) {
        table.figure("donor search", t.donor_search, "s");
    }
    table.figure("level: widen", median(t.widen), "ms",
                 s.stored_value_bytes == 8 ? "double field: a view" : "");
    if (s.second_order) {
        table.compared("level: gradients", median(t.gradients), floor.gradients, "ms", {},
                       "floor: one pass over level, mask, gradients");
    }
    const double remap = median(t.remap);
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.0f Mlinks/s", static_cast<double>(s.links) / remap / 1e6);
    table.compared("level: remap", remap, floor.link_stream, "ms", kernel_target,
                   std::string(rate) + "; floor: one pass over the links");
    table.compared("level: norm + mask", median(t.normalise_mask), floor.normalise_mask, "ms", {},
                   "floor: one pass over its arrays");
    const double writes = sum(t.writes) + t.close;
    table.compared("level: writes", writes / levels, floor.writes / levels, "ms", io_target,
                   "all levels and the close, per level; floor: plain write of the same bytes");
    const double phases = t.weights_read + t.input_read + t.work_arrays + t.output_definition +
                          t.source_mask_remap + t.donor_search + sum(t.widen) + sum(t.gradients) +
                          sum(t.remap) + sum(t.normalise_mask) + writes;
    table.figure("sum of the phases", phases, "s", "in-process");
}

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
        for (const bench_run& run : bench_runs()) {
            if (chosen.empty() ||
                std::find(chosen.begin(), chosen.end(), run.name) != chosen.end()) {
                benchmark(table, folder, run);
            }
        }
        std::printf("\n%d of %d targets met (%.0f s)\n", table.targets() - table.failures(),
                    table.targets(), clock.lap());
        return table.failures() == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "korva_bench: " << error.what() << '\n';
        return 2;
    }
}
