// korva_use_extrap against korva_use: for each run of korva_use_extrap among the benchmark
// cases that make_bench_cases wrote into the folder given as the first argument (or only the
// runs named after it), both programs on the same files, one after the other in five rounds
// (the order swapped from round to round; --rounds sets another number). Prints for each run the
// median wall time of each program with its range, the ratio of the medians with the range of the
// rounds' ratios, and the peak memory of both. Exits with status 1 when a ratio exceeds the run's
// target.
//
//     extrap_bench CASES_FOLDER [--threads N] [--rounds N] [--against EXE] [RUN...]
//
// --threads sets KORVA_THREADS for the programs; without it they take their default. --against
// names the korva_use_extrap of another build, run in the same rounds (the three programs'
// order turned from round to round): its median, the ratio of this build's median to it and
// the range of the rounds' ratios, and its peak memory are printed after the run's line.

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

// The ratios of the rounds' times, a's over b's.
std::vector<double> round_ratios(const timings& a, const timings& b) {
    std::vector<double> ratios;
    for (std::size_t round = 0; round < a.seconds.size(); ++round) {
        ratios.push_back(a.seconds[round] / b.seconds[round]);
    }
    return ratios;
}

// Compares the programs on one run, with the other build's korva_use_extrap when against names
// one; false when the target is missed.
bool compare(const std::filesystem::path& folder, const bench_run& run,
             std::optional<unsigned> threads, int rounds, const std::filesystem::path& against) {
    const std::filesystem::path dir = folder / run.name;
    timings plain, extrapolating, other;
    struct program {
        std::filesystem::path exe;
        timings* into;
    };
    std::vector<program> programs{{KORVA_USE_EXE, &plain}, {KORVA_USE_EXTRAP_EXE, &extrapolating}};
    if (!against.empty()) {
        programs.push_back({against, &other});
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            const program& next = programs[(static_cast<std::size_t>(round) + k) % programs.size()];
            run_once(next.exe, run, dir, threads, *next.into);
        }
    }
    const std::vector<double> ratios = round_ratios(extrapolating, plain);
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
    if (!against.empty()) {
        std::printf("\n%-14s against %.3f s (%s)  ratio to korva_use %.2f  this build / against "
                    "%.2f (rounds %s)  peak %.0f MB",
                    "", median(other.seconds), spread(other.seconds).c_str(),
                    median(other.seconds) / median(plain.seconds),
                    median(extrapolating.seconds) / median(other.seconds),
                    spread(round_ratios(extrapolating, other)).c_str(), other.peak_bytes / 1e6);
    }
    std::printf("\n");
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: extrap_bench CASES_FOLDER [--threads N] [--rounds N] [--against EXE] "
                     "[RUN...]\n";
        return 2;
    }
    try {
        std::filesystem::path against;
        std::vector<char*> rest;
        for (int k = 0; k < argc; ++k) {
            if (std::string(argv[k]) == "--against" && k + 1 < argc) {
                against = std::filesystem::absolute(argv[++k]);
            } else {
                rest.push_back(argv[k]);
            }
        }
        const round_options options =
            parse_round_options(static_cast<int>(rest.size()), rest.data());
        std::printf("korva_use_extrap against korva_use, %s, median of %d interleaved runs\n",
                    threads_text(options).c_str(), options.rounds);
        int missed = 0;
        for (const bench_run& run : bench_runs()) {
            if (run.program == "korva_use_extrap" && chosen(options, run.name)) {
                missed +=
                    compare(options.folder, run, options.threads, options.rounds, against) ? 0 : 1;
            }
        }
        return missed == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "extrap_bench: " << error.what() << '\n';
        return 2;
    }
}
