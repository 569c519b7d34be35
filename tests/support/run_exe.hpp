#pragma once

#include <filesystem>
#include <string>

namespace korva::testing {

struct exe_result {
    int exit_status = -1; // -1 when the program did not exit normally (a signal)
    std::string output;   // everything written on standard output
};

// Runs the program at exe with no arguments in the working directory dir, with standard
// input empty, and collects its standard output.
exe_result run_exe(const std::filesystem::path& exe, const std::filesystem::path& dir);

// Paths of the built programs.
std::filesystem::path korva_use_exe();
std::filesystem::path korva_use_extrap_exe();

} // namespace korva::testing
