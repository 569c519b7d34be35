#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva::bench {

// Seconds since it was started or last lapped.
class stopwatch {
  public:
    stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        start_ = now;
        return seconds;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// The median of some timings (0 for none): per-level figures are medians, so that one level
// slowed by the shared machine does not move them.
inline double median(std::vector<double> seconds) {
    if (seconds.empty()) {
        return 0.0;
    }
    const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
    std::nth_element(seconds.begin(), middle, seconds.end());
    return *middle;
}

// The range of some figures, "low-high", for a table.
inline std::string spread(const std::vector<double>& values) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.3g-%.3g", *low, *high);
    return text;
}

// The command line of a benchmark of runs in rounds: FOLDER [--threads N] [--rounds N] [NAME...].
struct round_options {
    std::filesystem::path folder;
    std::optional<unsigned> threads; // KORVA_THREADS; the programs' default without it
    int rounds = 5;
    std::vector<std::string> chosen; // the runs named; all of them when none is
};

inline round_options parse_round_options(int argc, char** argv) {
    round_options options;
    options.folder = std::filesystem::absolute(argv[1]);
    for (int k = 2; k < argc; ++k) {
        const std::string argument = argv[k];
        if (argument == "--threads" && k + 1 < argc) {
            options.threads = static_cast<unsigned>(std::stoul(argv[++k]));
        } else if (argument == "--rounds" && k + 1 < argc) {
            options.rounds = std::max(1, std::stoi(argv[++k]));
        } else {
            options.chosen.push_back(argument);
        }
    }
    return options;
}

// Whether the run name is among those chosen.
inline bool chosen(const round_options& options, const std::string& name) {
    return options.chosen.empty() ||
           std::find(options.chosen.begin(), options.chosen.end(), name) != options.chosen.end();
}

// How the rounds' runs are started: "KORVA_THREADS=N" or "default threads".
inline std::string threads_text(const round_options& options) {
    return options.threads ? "KORVA_THREADS=" + std::to_string(*options.threads)
                           : "default threads";
}

} // namespace korva::bench
