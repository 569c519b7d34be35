#pragma once

#include "weights_conventions.hpp"
#include "weights_file.hpp"

#include <ostream>

namespace korva {

class netcdf_file;

// Reads both grids and the link list of the open weights file in the layout that names
// describes, checks them, and closes the file. Link addresses are stored as 0-based cell
// indices.
void read_grids_and_links(netcdf_file& file, const convention_names& names, weights_file& weights,
                          std::ostream& out);

} // namespace korva
