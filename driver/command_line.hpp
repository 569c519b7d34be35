#pragma once

#include "progress.hpp"
#include "run.hpp"

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// What a program says about itself on its command line.
struct program_texts {
    std::string_view name;      // e.g. "korva_use"
    std::string_view arguments; // the usage line after the name
    std::string_view about;     // the lines that follow the usage line on --help
};

// The exit status after a command line that the program does not accept.
inline constexpr int usage_error_status = 2;

// The arguments that main received after the program's name.
std::vector<std::string_view> arguments_of(int argc, char** argv);

// The line "Usage: <name> <arguments>".
std::string usage_line(const program_texts& texts);

// Answers a command line that is --help or --version alone: writes the help (the usage line,
// the lines about the program, where its documentation is) or the line "<name> <version>" on
// out and returns 0. Any other command line: std::nullopt, with nothing written.
std::optional<int> answer_help_or_version(const program_texts& texts,
                                          std::span<const std::string_view> args,
                                          std::ostream& out);

// Writes "<name>: <problem>" and the usage line on out; returns usage_error_status.
int usage_error(const program_texts& texts, std::string_view problem, std::ostream& out);

// The entry of korva_use and korva_use_extrap. Without arguments: the run from korva_use_in in
// the working directory, exactly as run_program does it. --help or --version alone: answered.
// Anything else: a usage error, before anything is read or written. Returns the exit status.
int run_from_command_line(program which, std::span<const std::string_view> args, std::ostream& out,
                          progress_target progress);

} // namespace korva
