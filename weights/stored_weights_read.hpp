#pragma once

#include "netcdf_file.hpp"
#include "stored_weights.hpp"
#include "weights_conventions.hpp"

#include <string>

namespace korva {

// Reading a weights file of another generator as it is stored. Its layout is told by its link
// variables, whatever its conventions attribute says: src_address, dst_address and
// remap_matrix are the package's layout, row, col and S the second one; the rest of the file
// is then read under that layout's names.

// The link variables of a layout as messages name them: "row, col and S".
std::string link_variables(const convention_names& names);

// Whether the open file holds the link variables of either layout.
bool holds_links(const netcdf_file& file);

// The names of the layout of the open file. A file with the link variables of neither layout,
// or of both, stops the run.
const convention_names& detect_layout(const netcdf_file& file);

// Reads both grids and the link list of the open file in the given layout, as stored:
// every item that korva_use needs must be there, and all that are missing are named in one
// stop before anything is read. The number of weights per link is the dimension num_wgts; the
// second layout may lack it, and then has one. The units of each coordinate pair are those of
// its latitude variable: a text that begins with "degree" or "radian", in any letter case, is
// stored as "degrees" or "radians", anything else stops the run. The title and the grids'
// names are taken where the file has them and left empty otherwise; the map method and the
// normalisation are left to the caller.
stored_weights read_stored_weights(const netcdf_file& file, const convention_names& layout);

} // namespace korva
