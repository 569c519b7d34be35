#pragma once

#include "program.hpp"
#include "run_options.hpp"

#include <filesystem>
#include <ostream>

namespace korva {

// The whole run of one program, step by step; a fatal condition raises Stop. Every file the
// run opened is closed when it ends, also after a stop; the output file is then left as far
// as it was written.
void main_flow(program which, const std::filesystem::path& config_path, std::ostream& out,
               const run_options& options = {});

} // namespace korva
