/*
 * Ends every call to read_input with a Stop, leaving its state argument unchanged.
 */
#include "read_input_file.hpp"

#include "stop.hpp"

namespace korva {

void read_input(const std::string&, const std::string&, read_input_file&, const grids&,
                std::ostream&) {
    throw Stop("Reading input files is not built yet");
}

} // namespace korva
