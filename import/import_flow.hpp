#pragma once

#include "file_watch.hpp"
#include "import_options.hpp"
#include "stored_weights.hpp"
#include "weights_read.hpp"

#include <ostream>
#include <span>
#include <string_view>

namespace korva {

// korva_import from its command line args, every line written on out; returns the exit
// status: 0 after a normal end or --help and --version, 1 after a stop, usage_error_status
// after a command line it does not accept.
int run_import(std::span<const std::string_view> args, std::ostream& out);

// Reads the weights file options.in, opened as watch, in either layout, decides its map method
// and normalisation, checks it as korva_use would and reports on it on out: the map as the
// import writes it. A fatal condition raises Stop.
stored_weights import_map(const import_options& options, const file_watch& watch,
                          std::ostream& out);

// Announces the import of options.in on out and opens the file, as every import reads it.
file_watch open_import_input(const import_options& options, std::ostream& out);

// The import of options.in, opened as watch (by open_import_input when not given), in memory:
// the map import_map makes of it, reported on out as korva_import reports it, as read_weights
// would read it from the file korva_import writes, with the file read. options.out and
// options.convention are not used. The file is watched while it is read, as read_weights
// watches it; the corners that kept names are kept as read_weights keeps them.
weights_read import_in_memory(const import_options& options, std::ostream& out,
                              kept_corners kept = kept_corners::none);
weights_read import_in_memory(const import_options& options, const file_watch& watch,
                              std::ostream& out, kept_corners kept = kept_corners::none);

// Reads the weights file options.in in either layout, decides its map method and
// normalisation, checks it as korva_use would, reports on it and writes it to options.out in
// the chosen convention. A fatal condition raises Stop; a stop while the output file is being
// written removes it.
void import_weights(const import_options& options, std::ostream& out);

} // namespace korva
