#pragma once

#include "file_checks.hpp"
#include "file_watch.hpp"
#include "weights_file.hpp"
#include "weights_layouts.hpp"

#include <optional>
#include <ostream>
#include <string>

namespace korva {

// What read_weights returns: the file's content, and the file read, as an output must never
// replace it.
struct weights_read {
    weights_file weights;
    std::optional<read_file> file;
};

// Reads the weights file at path in either convention, chosen by its conventions attribute,
// printing the lines that announce it on out, and checks its content. The file is closed on
// return, also after a stop. It is watched while it is read (file_watch.hpp): refused when it
// is not a regular file, a classic header checked before the library opens it through the
// watch's descriptor, its length checked once it has been read; and a crash meanwhile names
// it (signal_cleanup.hpp). The corners that kept names are kept in the grids.
weights_read read_weights(const std::string& path, std::ostream& out);
// The same for the weights file that watch holds open (watch_netcdf_file).
weights_read read_weights(const file_watch& watch, std::ostream& out,
                          kept_corners kept = kept_corners::none);

// Whether the global attributes of the weights file that watch holds open are those
// read_weights reads: a title, a normalization and a map_method of its texts, and the
// conventions of a layout it reads. A file without them is most likely another generator's map,
// which the importer reads.
bool has_reader_attributes(const file_watch& watch);

} // namespace korva
