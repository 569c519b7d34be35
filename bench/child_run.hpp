#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva::bench {

// What a program run as a child process cost.
struct child_cost {
    double seconds = 0.0;    // wall time from fork to exit
    double peak_bytes = 0.0; // peak resident memory of the child (getrusage)
    // The peak of the proportional memory (Pss) of the child and its children together,
    // sampled every 20 ms: memory they share counted once.
    double job_peak_bytes = 0.0;
    int exit_status = -1;
};

// Runs the program exe with the arguments args in the folder dir, with standard input, output
// and error on /dev/null, and waits for it; with KORVA_THREADS set to threads, or unset for the
// program's default. The programs are started by a small process forked at the first call, so
// that their peak memory does not count the benchmark's own.
child_cost run_child(const std::filesystem::path& exe, const std::filesystem::path& dir,
                     std::optional<unsigned> threads, const std::vector<std::string>& args = {});

} // namespace korva::bench
