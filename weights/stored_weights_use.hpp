#pragma once

#include "stored_weights.hpp"
#include "weights_read.hpp"

namespace korva {

// The weights file that read_weights reads from map written out in either convention
// (write_stored_weights), without the file: the same title, map method, normalisation, grids
// and links, to the bit. The map's texts of map_method and normalization must be the ones
// read_weights decodes; its content must have passed the checks of check_like_korva_use. The
// map's arrays are moved into the result, its corners only where kept names them (in radians
// as the centres), as read_weights keeps them.
weights_file weights_as_read(stored_weights&& map, kept_corners kept = kept_corners::none);

} // namespace korva
