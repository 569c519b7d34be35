/*
 * Runs the import of a weights file, from the command line or in memory. Both ways go through
 * import_map, which reads the file, checks the map, settles method and normalisation, fills in
 * missing names and reports the result. The callers open the watch before that and ask it about a
 * shrunken file afterwards, before the map is written or returned. Only import_weights makes an
 * output file, which it stages before reading and commits at the very end.
 */
#include "import_flow.hpp"

#include "atomic_output.hpp"
#include "command_line.hpp"
#include "file_watch.hpp"
#include "import_method.hpp"
#include "import_normalization.hpp"
#include "import_summary.hpp"
#include "message.hpp"
#include "netcdf_file.hpp"
#include "netcdf_lookup.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"
#include "stored_weights_read.hpp"
#include "stored_weights_use.hpp"
#include "stored_weights_write.hpp"

#include <netcdf.h>

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace korva {

namespace {

namespace fs = std::filesystem;

// What the file holds and what the import leaves to the evidence and the options.
struct input_weights {
    // Not owned: it points to the layout that detect_layout returned by reference.
    const convention_names* layout;
    stored_weights map;
    // Empty when the file lacks the attribute, which choose_method tells apart from a text it does
    // not know.
    std::optional<std::string> map_method;
    std::optional<std::string> normalization;
};

input_weights read_input_weights(const file_watch& watch, std::ostream& out) {
    // Declared before the file and alive until the return, so it covers opening, reading and
    // closing.
    const crash_context reading(watch.crash_note());
    netcdf_file file = netcdf_file::open(watch);
    const convention_names& layout = detect_layout(file);
    print_line(out, "Links in ", link_variables(layout));
    // The braces read the members in their order, and all of it must happen before the file is
    // closed below.
    input_weights read{&layout, read_stored_weights(file, layout),
                       read_optional_text_att(file, NC_GLOBAL, "map_method"),
                       read_optional_text_att(file, NC_GLOBAL, "normalization")};
    file.close();
    return read;
}

// Names that the file may lack and korva_use needs: what the options say, else the file's,
// else a name of their own.
void complete_names(stored_weights& map, const import_options& options) {
    // A title from the options wins over the one in the file. Without either, the file name of IN
    // serves: maps/a.nc gives the title a.nc.
    if (options.title) {
        map.title = *options.title;
    } else if (map.title.empty()) {
        map.title = fs::path(options.in).filename().string();
    }
    if (map.source.name.empty()) {
        map.source.name = "source grid";
    }
    if (map.destination.name.empty()) {
        map.destination.name = "destination grid";
    }
}

} // namespace

stored_weights import_map(const import_options& options, const file_watch& watch,
                          std::ostream& out) {
    input_weights file = read_input_weights(watch, out);
    stored_weights& map = file.map;
    // Comes before the sums and choices, so a map that korva_use would refuse stops the import
    // before anything is derived from it.
    check_like_korva_use(map, *file.layout);

    const std::int32_t method =
        choose_method(file.map_method, options.method, options.force, options.in, out);
    // Replaces whatever wording the file had by the text of the chosen method.
    map.map_method = text_of(map_method_values, method);
    // Summed once and used twice, as evidence for the normalisation and in the summary.
    const row_sums sums = sum_rows(map);
    const normalization_evidence evidence = fit_normalizations(sums, map.destination);
    const std::int32_t normalization =
        choose_normalization(evidence, file.normalization, options.normalization, options.force,
                             *file.layout, options.in, out);
    map.normalization = text_of(normalization_values, normalization);
    write_partly_covered(method, normalization, evidence, *file.layout, out);
    complete_names(map, options);
    print_line(out, "Title: ", map.title);
    write_summary(map, sums, out);
    // The move is needed: file.map is a member and map a reference, so a plain return would copy
    // the whole map.
    return std::move(file.map);
}

int run_import(std::span<const std::string_view> args, std::ostream& out) {
    const std::variant<import_options, int> parsed = parse_import_options(args, out);
    if (const int* status = std::get_if<int>(&parsed)) {
        // The parser has already settled the run, so there is no import to do and only its output
        // is left to flush.
        out.flush();
        return *status;
    }
    return exit_status_of([&] { import_weights(std::get<import_options>(parsed), out); }, out);
}

file_watch open_import_input(const import_options& options, std::ostream& out) {
    print_line(out, "Reading weights file: ", options.in);
    return watch_netcdf_file(options.in, "weights file");
}

weights_read import_in_memory(const import_options& options, std::ostream& out, kept_corners kept) {
    // The temporary watch lives until the inner call returns, and so through the reading and the
    // check for a shrunken file.
    return import_in_memory(options, open_import_input(options, out), out, kept);
}

weights_read import_in_memory(const import_options& options, const file_watch& watch,
                              std::ostream& out, kept_corners kept) {
    weights_file weights = weights_as_read(import_map(options, watch, out), kept);
    // A file cut short while it was read has given zeros for its missing values.
    watch.refuse_shrunk();
    return {std::move(weights), watch.as_read_file()};
}

void import_weights(const import_options& options, std::ostream& out) {
    const file_watch watch = open_import_input(options, out);
    // Made before anything is read: OUT may not be IN, and a stop leaves an existing OUT as it
    // was.
    std::vector<read_file> reads;
    // When there is no read_file to give, the list stays empty and the staging has no input to
    // compare with OUT.
    if (const std::optional<read_file> read = watch.as_read_file()) {
        reads.push_back(*read);
    }
    atomic_output staging(options.out, std::move(reads));
    const stored_weights map = import_map(options, watch, out);
    // As in import_in_memory.
    watch.refuse_shrunk();
    // Needs options.convention to be set, unlike import_in_memory, which ignores it.
    write_stored_weights(staging, map, *options.convention);
    // Reached only if neither the reading, the check above nor the writing raised Stop.
    staging.commit();
    print_line(out, "Wrote ", options.out, " in the convention ", options.convention->conventions);
}

} // namespace korva
