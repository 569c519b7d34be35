#include "weights_read.hpp"

#include "file_watch.hpp"
#include "message.hpp"
#include "netcdf_check.hpp"
#include "netcdf_file.hpp"
#include "netcdf_lookup.hpp"
#include "netcdf_read.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"
#include "stored_weights_read.hpp"
#include "weights_attributes.hpp"
#include "weights_layouts.hpp"

#include <netcdf.h>

#include <array>
#include <optional>
#include <utility>

namespace korva {

namespace {

// Decodes the global attribute name by the table; a value it does not list is printed after
// label and stops the run with message.
template <std::size_t N>
std::int32_t decode_attribute(const netcdf_file& file, const char* name,
                              const std::array<decoded_text, N>& table, const char* label,
                              const char* message, std::ostream& out) {
    const std::string text = read_text_att(file, NC_GLOBAL, name);
    const std::optional<std::int32_t> value = decode(table, text);
    if (!value) {
        print_line(out, label, text);
        throw Stop(message);
    }
    return *value;
}

// Reads the global attributes title, normalization, map_method and conventions into weights;
// returns the names of the convention.
const convention_names& read_global_attributes(const netcdf_file& file, const std::string& path,
                                               weights_file& weights, std::ostream& out) {
    weights.title = read_text_att(file, NC_GLOBAL, "title");
    print_line(out, "Reading remapping:", weights.title);
    print_line(out, "From file:", path);

    weights.norm_opt = decode_attribute(file, "normalization", normalization_values,
                                        "normalize_opt = ", "Invalid normalization option", out);
    weights.map_type = decode_attribute(file, "map_method", map_method_values,
                                        "map_type = ", "Invalid Map Type", out);

    const std::string convention = read_text_att(file, NC_GLOBAL, "conventions");
    if (convention == korva_names.conventions) {
        return korva_names;
    }
    if (convention == kob_names.conventions) {
        return kob_names;
    }
    // The message keeps its historical wording; it is about the weights file's convention.
    print_line(out, "convention = ", convention);
    throw Stop("unknown output file convention");
}

// Whether the global text attribute name of the file holds one of the table's texts.
template <std::size_t N>
bool decodes(const netcdf_file& file, const char* name, const std::array<decoded_text, N>& table) {
    const std::optional<std::string> text = read_optional_text_att(file, NC_GLOBAL, name);
    return text && decode(table, *text);
}

} // namespace

bool has_reader_attributes(const file_watch& watch) {
    const crash_context reading(watch.crash_note());
    const netcdf_file file = netcdf_file::open(watch);
    const std::optional<std::string> convention =
        read_optional_text_att(file, NC_GLOBAL, "conventions");
    return has_att(file, NC_GLOBAL, "title") &&
           decodes(file, "normalization", normalization_values) &&
           decodes(file, "map_method", map_method_values) && convention &&
           (*convention == korva_names.conventions || *convention == kob_names.conventions);
}

weights_read read_weights(const std::string& path, std::ostream& out) {
    return read_weights(watch_netcdf_file(path, "weights file"), out);
}

weights_read read_weights(const file_watch& watch, std::ostream& out, kept_corners kept) {
    const std::string& path = watch.shown();
    const crash_context reading(watch.crash_note());
    netcdf_file file = netcdf_file::open(watch);

    weights_file weights;
    const convention_names* names = nullptr;
    try {
        names = &read_global_attributes(file, path, weights, out);
    } catch (const Stop& stop) {
        // Other generators' maps hold the links without the attributes: the importer converts
        // them.
        if (!holds_links(file)) {
            throw;
        }
        throw Stop(" The weights file " + path +
                   " looks like another generator's map: korva_import " + path +
                   " NEW.nc converts it (korva.Weights.imported in Python)\n" + stop.message());
    }
    read_grids_and_links(file, *names, weights, out, kept);
    // A file cut short while it was read has given zeros for its missing values.
    watch.refuse_shrunk();
    return {std::move(weights), watch.as_read_file()};
}

} // namespace korva
