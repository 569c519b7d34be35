#pragma once

#include "file_checks.hpp"
#include "file_watch.hpp"
#include "grid_description.hpp"
#include "remap_links.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace korva {

// What a weights file holds: its title, the map method and normalisation decoded from its
// global attributes, both grids and the link list.
struct weights_file {
    std::string title;
    std::int32_t map_type = 0;
    std::int32_t norm_opt = 0;
    grid_description source;      // grid 1 of the file
    grid_description destination; // grid 2 of the file
    remap_links links;
    // The file read, as an output must never replace it.
    std::optional<read_file> file;
};

// Reads the weights file at path in either convention, chosen by its conventions attribute,
// printing the lines that announce it on out, and checks its content. The file is closed on
// return, also after a stop. It is watched while it is read (file_watch.hpp): refused when it
// is not a regular file, a classic header checked before the library opens it through the
// watch's descriptor, its length checked once it has been read; and a crash meanwhile names
// it (signal_cleanup.hpp).
weights_file read_weights(const std::string& path, std::ostream& out);
// The same for the weights file that watch holds open (watch_netcdf_file).
weights_file read_weights(const file_watch& watch, std::ostream& out);

} // namespace korva
