#pragma once

#include "run.hpp"

#include <filesystem>
#include <ostream>

namespace korva {

// The whole run of one program, step by step; a fatal condition raises Stop.
void main_flow(program which, const std::filesystem::path& config_path, std::ostream& out);

} // namespace korva
