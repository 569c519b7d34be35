#pragma once

#include "stored_weights.hpp"
#include "weights_conventions.hpp"

#include <string>
#include <string_view>

namespace korva {

// Writes map as a weights file at path in the convention names, replacing a file of that
// name, and naming it shown in messages when that is given: its global attributes, both grids with
// the units of their coordinates on the latitude and longitude variables, the addresses as stored
// and the weights of each link, all in link order. The file holds exactly what the readers of that
// convention require.
void write_stored_weights(const std::string& path, const stored_weights& map,
                          const convention_names& names, std::string_view shown = {});

} // namespace korva
