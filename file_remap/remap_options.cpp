/*
 * Turns the command line into a remap_options, or into an exit status where the run ends there.
 * parse gathers the arguments in one pass, in whatever order they come, and judges them together
 * afterwards, since a missing output or two inputs that collide show only in the whole line. A
 * problem is raised as usage_problem with the text to show. output_path and format_word also serve
 * while files are remapped, so the paths compared here are the ones written.
 */
#include "remap_options.hpp"

#include "environment_number.hpp"
#include "import_options.hpp"
#include "weights_attributes.hpp"

#include <filesystem>
#include <map>

namespace korva {

// The options are spelled out by hand, apart from parse and its word tables, so a new option or
// word must be added in both places.
const program_texts korva_remap_texts{
    "korva_remap",
    "--map MAP [--variables A,B] [--first-order] [--extrapolate] "
    "[--method conservative|bilinear|bicubic|distwgt] [--normalization none|destarea|fracarea] "
    "[--force] [--quiet] [--jobs N] [--keep-going] "
    "[--format classic|64bit-offset|64bit-data|netcdf4|netcdf4-classic] [--deflate 0-9] "
    "IN... (--output OUT | --output-dir DIR)",
    "Remaps whole netCDF files with a precomputed weights file: every variable of IN whose last\n"
    "dimensions are the source grid's, each slice over its other dimensions (time, depth, ...)\n"
    "on its own, onto the destination grid, with its coordinates and bounds in the CF\n"
    "conventions; every other variable and attribute is copied. The output of one IN is OUT;\n"
    "with --output-dir each IN is written to DIR under its own file name, in the format of IN\n"
    "unless --format says another.\n"
    "MAP is a weights file of korva's conventions, or another generator's, read as korva_import\n"
    "reads it.\n"
    "  --variables      only these variables are remapped\n"
    "  --first-order    remap conservative and bicubic maps first order\n"
    "  --extrapolate    fill cells that no valid source cell reaches from the nearest one\n"
    "  --method, --normalization, --force   as korva_import, for another generator's map\n"
    "  --quiet          no lines but those of an error\n"
    "  --jobs N         remap N files at once, each in a process of its own\n"
    "  --keep-going     remap the other files after one stops, and list those that stopped\n"
    "  --format F       write the outputs in the netCDF format F\n"
    "  --deflate L      compress the remapped variables at level L, with shuffle (netCDF-4)\n"
    "Messages go to standard output. Exit status: 0 after a normal end, 1 after an error,\n"
    "2 after a wrong argument.\n"};

namespace {

namespace fs = std::filesystem;

// The number of an option that takes a whole number from least to most.
unsigned option_number(const option_value& option, unsigned least, unsigned most) {
    // Empty for a value that is not a whole number in the range, so --deflate 10 is answered with
    // "must be a whole number from 0 to 9, not '10'".
    const std::optional<std::uint64_t> number = whole_number(option.value, least, most);
    if (!number) {
        throw usage_problem{std::string(option.name) + " must be a whole number from " +
                            std::to_string(least) + " to " + std::to_string(most) + ", not '" +
                            std::string(option.value) + "'"};
    }
    return static_cast<unsigned>(*number);
}

// The names of --variables A,B.
std::vector<std::string> variable_names(const option_value& option) {
    std::vector<std::string> names;
    std::string_view rest = option.value;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        // Catches an empty list, a doubled comma and a comma at either end: after "A," rest is
        // empty, and the loop comes round once more to refuse it. Spaces are kept, so "A, B" names
        // " B".
        if (name.empty()) {
            throw usage_problem{std::string(option.name) + " names an empty variable in '" +
                                std::string(option.value) + "'"};
        }
        names.emplace_back(name);
        if (comma == std::string_view::npos) {
            return names;
        }
        rest.remove_prefix(comma + 1);
    }
}

// Stops where the outputs the options ask for are not one per input.
void check_outputs(const remap_options& options) {
    // These two checks come before the loop below, where output_path reads output_dir whenever
    // output is not set.
    if (options.output && options.output_dir) {
        throw usage_problem{"--output and --output-dir are given together: give one of them"};
    }
    if (!options.output && !options.output_dir) {
        throw usage_problem{
            "no output is given: give --output OUT for one input, or --output-dir DIR"};
    }
    if (options.output && options.inputs.size() > 1) {
        throw usage_problem{"--output names one output for " +
                            std::to_string(options.inputs.size()) +
                            " input files: give --output-dir DIR"};
    }
    // Maps each output path to the input that claimed it first. With --output-dir out, a/t.nc and
    // b/t.nc both give out/t.nc and the second is refused, as is one input named twice. The
    // pointers stay valid because options.inputs does not change here.
    std::map<std::string, const std::string*> written;
    for (const std::string& input : options.inputs) {
        const auto [at, added] = written.emplace(output_path(options, input), &input);
        if (!added) {
            throw usage_problem{"the input files " + *at->second + " and " + input +
                                " would both be written to " + at->first};
        }
    }
}

// Switches are compared with the whole argument, options that take a value with the part before
// '=', so --quiet=yes matches no switch and ends as an unknown option.
remap_options parse(std::span<const std::string_view> args) {
    remap_options options;
    std::optional<std::string> map;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const std::string_view name = arg.substr(0, arg.find('='));
        if (arg == "--first-order") {
            set_switch(options.first_order, arg);
        } else if (arg == "--extrapolate") {
            set_switch(options.extrapolate, arg);
        } else if (arg == "--force") {
            set_switch(options.force, arg);
        } else if (arg == "--quiet") {
            set_switch(options.quiet, arg);
        } else if (arg == "--keep-going") {
            set_switch(options.keep_going, arg);
        } else if (name == "--jobs") {
            // The upper limit here does not depend on the inputs; remap_files lowers the number to
            // theirs, so --jobs 4 for 3 files runs 3 processes.
            set_once(options.jobs, option_number(option_with_value(args, i), 1, most_jobs), name);
        } else if (name == "--deflate") {
            set_once(options.deflate,
                     static_cast<int>(option_number(option_with_value(args, i), 0, 9)), name);
        } else if (name == "--format") {
            set_once(
                options.format,
                static_cast<output_format>(decode_option(option_with_value(args, i), format_words)),
                name);
        } else if (name == "--map") {
            set_once(map, std::string(option_with_value(args, i).value), name);
        } else if (name == "--output") {
            set_once(options.output, std::string(option_with_value(args, i).value), name);
        } else if (name == "--output-dir") {
            set_once(options.output_dir, std::string(option_with_value(args, i).value), name);
        } else if (name == "--variables") {
            set_once(options.variables, variable_names(option_with_value(args, i)), name);
        } else if (name == "--method") {
            set_once(options.method, decode_option(option_with_value(args, i), method_words), name);
        } else if (name == "--normalization") {
            set_once(options.normalization,
                     decode_option(option_with_value(args, i), normalization_values), name);
        } else if (arg == "--help" || arg == "--version") {
            // Tested before the branch for unknown options, which would match these two as well.
            throw usage_problem{std::string(arg) + " is given alone"};
        } else if (arg.size() > 1 && arg.starts_with('-')) {
            throw usage_problem{"unknown option '" + std::string(arg) + "'"};
        } else {
            // A lone '-' also lands here, as an input name.
            options.inputs.emplace_back(arg);
        }
    }
    if (!map) {
        throw usage_problem{"--map is not given: give the weights file with --map MAP"};
    }
    options.map = *map;
    if (options.inputs.empty()) {
        throw usage_problem{"no input file is given"};
    }
    check_outputs(options);
    check_deflate(options);
    // remap_files builds the history line from these where history_command is not set.
    options.arguments.assign(args.begin(), args.end());
    return options;
}

} // namespace

std::variant<remap_options, int> parse_remap_options(std::span<const std::string_view> args,
                                                     std::ostream& out) {
    return options_or_status(korva_remap_texts, args, out, &parse);
}

// Without --format the format follows each input and is not known yet, so nothing is refused here;
// remap_file prints a line where the output's format does not compress. Level 0 counts as given:
// --deflate 0 --format classic is refused too.
void check_deflate(const remap_options& options) {
    if (options.deflate && options.format && !hdf5_based(*options.format)) {
        throw usage_problem{"--deflate is given with --format " +
                            std::string(format_word(*options.format)) +
                            ": only the formats netcdf4 and netcdf4-classic compress"};
    }
}

// Reverses the decoding of --format over the same table, so messages use the words the option
// accepts. A format that the table lacks gives an empty view.
std::string_view format_word(output_format format) {
    for (const decoded_text& word : format_words) {
        if (word.value == static_cast<std::int32_t>(format)) {
            return word.text;
        }
    }
    return {};
}

// With --output the input plays no part. Otherwise its folder is dropped: data/t.nc with
// --output-dir out gives out/t.nc. One of the two options must be set, as output_dir is read
// without a test.
std::string output_path(const remap_options& options, const std::string& input) {
    if (options.output) {
        return *options.output;
    }
    return (fs::path(*options.output_dir) / fs::path(input).filename()).string();
}

} // namespace korva
