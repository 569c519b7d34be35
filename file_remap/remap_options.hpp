#pragma once

#include "command_line.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korva {

// What the command line of korva_remap asks for.
struct remap_options {
    std::string map;                       // the weights file
    std::vector<std::string> inputs;       // the files to remap, in their order
    std::optional<std::string> output;     // the output of the one input
    std::optional<std::string> output_dir; // the folder of the outputs, each named as its input
    // The variables to remap; every variable on the source grid when not given.
    std::optional<std::vector<std::string>> variables;
    bool first_order = false;
    bool extrapolate = false;
    std::optional<std::int32_t> method;        // a map_method value, for an imported map
    std::optional<std::int32_t> normalization; // a normalization value, likewise
    bool force = false;
    bool quiet = false;
    std::vector<std::string> arguments; // as given, for the history of the outputs
    // The command the history of the outputs names where it is not korva_remap with its
    // arguments: the call of korva.remap_file.
    std::optional<std::string> history_command;
};

extern const program_texts korva_remap_texts;

// The options of the command line args, or the exit status when the command line has been
// answered already: 0 after --help or --version alone, usage_error_status after a command
// line that korva_remap does not accept, the problem and the usage line written on out.
std::variant<remap_options, int> parse_remap_options(std::span<const std::string_view> args,
                                                     std::ostream& out);

// The path of the output of input: --output, or the input's file name in --output-dir.
std::string output_path(const remap_options& options, const std::string& input);

} // namespace korva
