/*
 * Holds the entry points of both programs, which differ only in their texts and in the program
 * value handed on. The command line leads to one of three ends: a run when there are no arguments,
 * an answer to --help or --version, or a usage error. Each end yields the exit status.
 */
#include "run.hpp"

#include "command_line.hpp"
#include "main_flow.hpp"

#include <string>

namespace korva {

namespace {

// The exit statuses promised in both texts must stay in step with what exit_status_of and
// usage_error return.
constexpr program_texts korva_use_texts{
    "korva_use", "[--help | --version]",
    "Remaps one variable of a netCDF data file with a precomputed weights file.\n"
    "Run it without arguments in the folder that holds the run configuration korva_use_in,\n"
    "the namelist group &remap_inputs. It reads the weights file remap_wgt and the variable\n"
    "var of the data file infile named there, and writes the remapped field, with the\n"
    "destination cell centres and the masked input, to the netCDF file outfile. Destination\n"
    "cells that are inactive or that no active source cell reaches get the missing value.\n"
    "Messages go to standard output. Exit status: 0 after a normal end, 1 after an error,\n"
    "2 after a wrong argument.\n"};

constexpr program_texts korva_use_extrap_texts{
    "korva_use_extrap", "[--help | --version]",
    "Remaps one variable of a netCDF data file with a precomputed weights file, filling\n"
    "destination cells that no active source cell reaches from the nearest active source cell.\n"
    "Run it without arguments in the folder that holds the run configuration korva_use_in,\n"
    "the namelist group &remap_inputs. It reads the weights file remap_wgt and the variable\n"
    "var of the data file infile named there, and writes the remapped field, with the\n"
    "destination cell centres and the masked input, to the netCDF file outfile.\n"
    "Messages go to standard output. Exit status: 0 after a normal end, 1 after an error,\n"
    "2 after a wrong argument.\n"};

// Returns a reference to a constant that lasts as long as the program.
const program_texts& texts_of(program which) {
    return which == program::korva_use ? korva_use_texts : korva_use_extrap_texts;
}

// What is wrong with a command line of korva_use or korva_use_extrap that is not --help or
// --version alone: the first unknown argument, or the two together.
std::string not_understood(std::span<const std::string_view> args) {
    // Expects a non-empty command line that was not answered: "--help -x" names -x, and "--help
    // --version" falls through to the last message.
    for (const std::string_view arg : args) {
        if (arg != "--help" && arg != "--version") {
            return "unknown argument '" + std::string(arg) + "'";
        }
    }
    return "--help and --version are given alone";
}

} // namespace

int run_program(program which, const std::filesystem::path& config_path, std::ostream& out,
                const run_options& options) {
    // The lambda delays main_flow until exit_status_of calls it, so that a stop is raised inside
    // that call and can become a status.
    return exit_status_of([&] { main_flow(which, config_path, out, options); }, out);
}

int run_from_command_line(program which, std::span<const std::string_view> args, std::ostream& out,
                          progress_target progress) {
    const program_texts& texts = texts_of(which);
    if (args.empty()) {
        return run_program(which, "korva_use_in", out, {progress});
    }
    // An empty optional means the arguments were not answered; a plain 0 could not say so, being
    // itself an exit status.
    if (const std::optional<int> answered = answer_help_or_version(texts, args, out)) {
        out.flush();
        return *answered;
    }
    return usage_error(texts, not_understood(args), out);
}

} // namespace korva
