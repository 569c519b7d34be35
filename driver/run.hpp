#pragma once

#include "progress.hpp"

#include <filesystem>
#include <ostream>

namespace korva {

enum class program {
    korva_use,        // remap, normalise, and mark unreached cells missing
    korva_use_extrap, // the same, filling those cells from the nearest valid source cell
};

// Runs one program from the configuration file at config_path, writing every message line on
// out and the progress of long phases on progress. Returns the process exit status: 0 after a
// normal end, 1 after a stop, whose message (if any) is written as the last line. No exception
// leaves this function.
int run_program(program which, const std::filesystem::path& config_path, std::ostream& out,
                progress_target progress = {});

} // namespace korva
