/*
 * Turns the command line of korva_import into import_options and holds the program's usage texts.
 * parse_import_options hands the arguments to options_or_status together with parse, which walks
 * them once and collects options and file names in any order. A command line that parse cannot
 * accept leaves it as a thrown usage_problem, so the options it returns have both file names and a
 * convention set.
 */
#include "import_options.hpp"

#include <vector>

namespace korva {

const program_texts korva_import_texts{
    "korva_import",
    "IN OUT [--convention KORVA|TELV-KOB] [--method conservative|bilinear|bicubic|distwgt] "
    "[--normalization none|destarea|fracarea] [--title TEXT] [--force]",
    "Makes a weights file that korva_use reads, OUT, from the weights file IN of another\n"
    "generator. IN may hold its links as src_address, dst_address and remap_matrix, or as\n"
    "row, col and S over n_a, n_b and n_s; its conventions attribute is not looked at. OUT\n"
    "holds the same grids, addresses and weights in the same order, in the convention KORVA\n"
    "(the default) or TELV-KOB.\n"
    "  --method         the map method, where IN's map_method does not name it clearly\n"
    "  --normalization  the normalisation, where the row sums of the weights do not show it\n"
    "  --title          the title of OUT (default: IN's title, else IN's file name)\n"
    "  --force          use --method or --normalization even where IN contradicts them\n"
    "Messages go to standard output. Exit status: 0 after a normal end, 1 after an error,\n"
    "2 after a wrong argument.\n"};

namespace {

// The word must match exactly, letter case included. The result refers to korva_names or kob_names
// themselves, not to a copy, so parse can keep its address in the options.
const convention_names& convention_option(const option_value& option) {
    for (const convention_names* names : {&korva_names, &kob_names}) {
        if (option.value == names->conventions) {
            return *names;
        }
    }
    throw usage_problem{std::string(option.name) + " must be " + korva_names.conventions + " or " +
                        kob_names.conventions + ", not '" + std::string(option.value) + "'"};
}

import_options parse(std::span<const std::string_view> args) {
    import_options options;
    // import_options::convention starts out at a default and so cannot show whether the option was
    // given; this optional can, and the default is filled in only at the end.
    std::optional<const convention_names*> convention;
    std::vector<std::string_view> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Without a '=', find gives npos and name is the whole argument. Only the first '='
        // counts: "--title=a=b" has the name "--title".
        const std::string_view name = arg.substr(0, arg.find('='));
        // Compared with the whole argument, as the switch takes no value: "--force=1" is not
        // matched here and ends as an unknown option.
        if (arg == "--force") {
            set_switch(options.force, arg);
        } else if (name == "--convention") {
            set_once(convention, &convention_option(option_with_value(args, i)), name);
        } else if (name == "--method") {
            set_once(options.method, decode_option(option_with_value(args, i), method_words), name);
        } else if (name == "--normalization") {
            set_once(options.normalization,
                     decode_option(option_with_value(args, i), normalization_values), name);
        } else if (name == "--title") {
            set_once(options.title, std::string(option_with_value(args, i).value), name);
        } else if (arg == "--help" || arg == "--version") {
            throw usage_problem{std::string(arg) + " is given alone"};
        } else if (arg.size() > 1 && arg.starts_with('-')) {
            throw usage_problem{"unknown option '" + std::string(arg) + "'"};
        } else if (files.size() == 2) {
            throw usage_problem{"one file too many: '" + std::string(arg) + "'"};
        } else {
            // The order of appearance decides: the first name is IN, the second OUT, wherever
            // options stand between them.
            files.push_back(arg);
        }
    }
    if (files.size() < 2) {
        throw usage_problem{files.empty() ? "IN and OUT are not given" : "OUT is not given"};
    }
    options.in = files[0];
    options.out = files[1];
    options.convention = convention.value_or(&korva_names);
    return options;
}

} // namespace

std::variant<import_options, int> parse_import_options(std::span<const std::string_view> args,
                                                       std::ostream& out) {
    return options_or_status(korva_import_texts, args, out, &parse);
}

} // namespace korva
