#pragma once

#include "atomic_output.hpp"
#include "command_line.hpp"
#include "weights_attributes.hpp"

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
    // The files remapped at once, each in a process of its own; none: the default (jobs_for).
    std::optional<unsigned> jobs;
    bool keep_going = false; // a file that stops does not stop the others
    // The outputs' format, in place of their inputs'; the deflate level of their remapped
    // variables in the netCDF-4 formats, in place of their input variables'.
    std::optional<output_format> format;
    std::optional<int> deflate;
    std::vector<std::string> arguments; // as given, for the history of the outputs
    // The command the history of the outputs names where it is not korva_remap with its
    // arguments: the call of korva.remap_file.
    std::optional<std::string> history_command;
};

extern const program_texts korva_remap_texts;

// The most files remapped at once that --jobs takes.
inline constexpr unsigned most_jobs = 1024;

// The words of --format, which name the output formats in messages too.
inline constexpr std::array<decoded_text, 5> format_words{{
    {"classic", static_cast<std::int32_t>(output_format::classic)},
    {"64bit-offset", static_cast<std::int32_t>(output_format::offset64)},
    {"64bit-data", static_cast<std::int32_t>(output_format::data64)},
    {"netcdf4", static_cast<std::int32_t>(output_format::netcdf4)},
    {"netcdf4-classic", static_cast<std::int32_t>(output_format::netcdf4_classic)},
}};

std::string_view format_word(output_format format);

// Stops (a usage_problem) where a deflate level is asked of a format that does not compress.
void check_deflate(const remap_options& options);

// The options of the command line args, or the exit status when the command line has been
// answered already: 0 after --help or --version alone, usage_error_status after a command
// line that korva_remap does not accept, the problem and the usage line written on out.
std::variant<remap_options, int> parse_remap_options(std::span<const std::string_view> args,
                                                     std::ostream& out);

// The path of the output of input: --output, or the input's file name in --output-dir.
std::string output_path(const remap_options& options, const std::string& input);

} // namespace korva
