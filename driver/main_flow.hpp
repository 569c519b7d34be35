#pragma once

#include "progress.hpp"
#include "run.hpp"

#include <filesystem>
#include <ostream>

namespace korva {

// The whole run of one program, step by step; a fatal condition raises Stop. The donor search
// and the level loop show their progress on progress.
void main_flow(program which, const std::filesystem::path& config_path, std::ostream& out,
               progress_target progress = {});

} // namespace korva
