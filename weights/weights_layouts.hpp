#pragma once

#include "weights_conventions.hpp"
#include "weights_file.hpp"

#include <ostream>

namespace korva {

class netcdf_file;

// The grids whose cells' corners a reader keeps, beside checking them: none (the remap needs
// none), or the destination grid's, for the bounds of a file's destination coordinates.
enum class kept_corners { none, destination };

// Reads both grids and the link list of the open weights file in the layout that names
// describes, checks them, and closes the file. Link addresses are stored as 0-based cell
// indices. The corners that kept names are kept, in radians as the centres.
void read_grids_and_links(netcdf_file& file, const convention_names& names, weights_file& weights,
                          std::ostream& out, kept_corners kept = kept_corners::none);

} // namespace korva
