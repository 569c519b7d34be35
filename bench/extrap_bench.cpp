// korva_use_extrap against korva_use: for each run of korva_use_extrap among the benchmark
// cases that make_bench_cases wrote into the folder given as the first argument (or only the
// runs named after it), both programs on the same files, one after the other in five rounds
// (the order swapped from round to round; --rounds sets another number). Prints for each run the
// median wall time of each program with its range, the ratio of the medians with the range of the
// rounds' ratios, and the peak memory of both. Exits with status 1 when a ratio exceeds the run's
// target.
//
//     extrap_bench CASES_FOLDER [--threads N] [--rounds N] [RUN...]
//
// --threads sets KORVA_THREADS for both programs; without it they take their default.

#include "bench_cases.hpp"
#include "child_run.hpp"
#include "stopwatch.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace korva::bench;

struct timings {
    std::vector<double> seconds;
    double peak_bytes = 0.0;
};

void run_once(const std::filesystem::path& exe, const bench_run& run,
              const std::filesystem::path& dir, std::optional<unsigned> threads, timings& into) {
    const child_cost cost = run_child(exe, dir, threads);
    std::filesystem::remove(dir / ("out_" + run.name + ".nc"));
    if (cost.exit_status != 0) {
        throw std::runtime_error(exe.filename().string() + " stopped with status " +
                                 std::to_string(cost.exit_status) + " in " + dir.string());
    }
    into.seconds.push_back(cost.seconds);
    into.peak_bytes = std::max(into.peak_bytes, cost.peak_bytes);
}

// Compares the two programs on one run; false when its target is missed.
bool compare(const std::filesystem::path& folder, const bench_run& run,
             std::optional<unsigned> threads, int rounds) {
    const std::filesystem::path dir = folder / run.name;
    timings plain, extrapolating;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            run_once(KORVA_USE_EXE, run, dir, threads, plain);
            run_once(KORVA_USE_EXTRAP_EXE, run, dir, threads, extrapolating);
        } else {
            run_once(KORVA_USE_EXTRAP_EXE, run, dir, threads, extrapolating);
            run_once(KORVA_USE_EXE, run, dir, threads, plain);
        }
    }
    std::vector<double> ratios;
    for (std::size_t round = 0; round < plain.seconds.size(); ++round) {
        ratios.push_back(extrapolating.seconds[round] / plain.seconds[round]);
    }
    const double ratio = median(extrapolating.seconds) / median(plain.seconds);
    const bool met = run.against_korva_use == 0.0 || ratio <= run.against_korva_use;
    std::printf("%-14s korva_use %.3f s (%s)  korva_use_extrap %.3f s (%s)  ratio %.2f (rounds "
                "%s)  peak %.0f and %.0f MB",
                run.name.c_str(), median(plain.seconds), spread(plain.seconds).c_str(),
                median(extrapolating.seconds), spread(extrapolating.seconds).c_str(), ratio,
                spread(ratios).c_str(), plain.peak_bytes / 1e6, extrapolating.peak_bytes / 1e6);
    if (run.against_korva_use != 0.0) {
        std::printf("  target %.2g: %s", run.against_korva_use, met ? "met" : "MISSED");
    }
    std::printf("\n");
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: extrap_bench CASES_FOLDER [--threads N] [--rounds N] [RUN...]\n";
        return 2;
    }
    try {
        const round_options options = parse_round_options(argc, argv);
        std::printf("korva_use_extrap against korva_use, %s, median of %d interleaved runs\n",
                    threads_text(options).c_str(), options.rounds);
        int missed = 0;
        for (const bench_run& run : bench_runs()) {
            if (run.program == "korva_use_extrap" && chosen(options, run.name)) {
                missed += compare(options.folder, run, options.threads, options.rounds) ? 0 : 1;
            }
        }
        return missed == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "extrap_bench: " << error.what() << '\n';
        return 2;
    }
}
