#pragma once

#include <filesystem>
#include <string>

namespace korva::testing {

struct streams_result {
    int exit_status = -1;
    std::string output; // standard output
    std::string error;  // standard error, as the terminal or the pipe received it
};

// Runs the program at exe with no arguments in the working directory dir, with standard
// input empty and standard output on a pipe, and standard error on a pseudo-terminal when
// error_on_terminal, else on a pipe; collects both.
streams_result run_exe_streams(const std::filesystem::path& exe, const std::filesystem::path& dir,
                               bool error_on_terminal);

} // namespace korva::testing
