#pragma once

#include "import_normalization.hpp"
#include "stored_weights.hpp"

#include <ostream>
#include <string>

namespace korva {

// A number as the importer's lines write it: the shortest text that reads back as the same
// double.
std::string number_text(double value);

// Stops unless the map passes the checks korva_use makes of a weights file's content: both
// grids' extents multiply to their sizes and every link address lies in its grid. names names
// the variables in messages.
void check_like_korva_use(const stored_weights& map, const convention_names& names);

// Writes what a user wants to know of an imported map: the links, both grids, the weights per
// link, the destination cells that no link reaches and the range of the row sums.
void write_summary(const stored_weights& map, const row_sums& sums, std::ostream& out);

} // namespace korva
