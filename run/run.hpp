#pragma once

#include "program.hpp"
#include "progress.hpp"
#include "run_options.hpp"

#include <filesystem>
#include <ostream>
#include <span>
#include <string_view>

namespace korva {

// Runs one program from the configuration file at config_path, writing every message line on
// out; options say where progress is shown and who is told of each phase. Returns the process exit
// status: 0 after a normal end, 1 after a stop, whose message (if any) is written as the last line.
// No exception leaves this function.
int run_program(program which, const std::filesystem::path& config_path, std::ostream& out,
                const run_options& options = {});

// The entry of korva_use and korva_use_extrap. Without arguments: the run from korva_use_in in
// the working directory, exactly as run_program does it. --help or --version alone: answered.
// Anything else: a usage error, before anything is read or written. Returns the exit status.
int run_from_command_line(program which, std::span<const std::string_view> args, std::ostream& out,
                          progress_target progress);

} // namespace korva
