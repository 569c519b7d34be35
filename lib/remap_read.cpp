/*
 * Ends every call to read_remap with a Stop, using no argument.
 */
#include "remap_read.hpp"

#include "stop.hpp"

namespace korva {

void read_remap(std::string&, const std::string&, remap_read&, grids&, remap_vars&, std::ostream&) {
    throw Stop("Reading weights files is not built yet");
}

} // namespace korva
