#pragma once

#include "destination_coordinates.hpp"
#include "weights_file.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva::python {

// A variable of the destination grid as korva_remap writes it: a coordinate or its bounds.
struct cf_variable {
    std::string name;
    std::vector<std::string> dims;
    std::vector<std::size_t> shape;
    std::vector<double> values;                                  // C order
    std::vector<std::pair<std::string, std::string>> attributes; // the texts, in their order
};

struct cf_destination {
    std::vector<std::pair<std::string, std::size_t>> dims; // the grid's, then its bounds'
    std::vector<cf_variable> variables; // lat, lon, then their bounds where the grid has corners
    std::string history;                // the output's history
};

// What korva_remap writes of the destination grid of weights (read with the destination's
// corners) into the output of a file on the source grid, by the same plan: its dimensions, its
// coordinates and bounds with their attributes; and, given a command, the history of that
// output, where the input's history was old, its new line naming command and the weights file
// map. The bounds variables only with_bounds. Stops as korva_remap stops on the destination
// grid, and given a command on SOURCE_DATE_EPOCH.
cf_destination cf_destination_of(const weights_file& weights,
                                 const std::optional<std::string>& command, const std::string& map,
                                 const std::optional<std::string>& old, bool with_bounds);

} // namespace korva::python
