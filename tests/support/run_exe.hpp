#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace korva::testing {

struct exe_result {
    int exit_status = -1; // -1 when the program did not exit normally (a signal)
    std::string output;   // everything written on standard output
};

// Runs the program at exe with no arguments in the working directory dir, with standard
// input empty, and collects its standard output. With address_space_limit the program may
// map no more than that many bytes, so that an allocation beyond it fails as on a machine
// without the memory.
exe_result run_exe(const std::filesystem::path& exe, const std::filesystem::path& dir,
                   std::optional<std::size_t> address_space_limit = std::nullopt);

// Paths of the built programs.
std::filesystem::path korva_use_exe();
std::filesystem::path korva_use_extrap_exe();

} // namespace korva::testing
