#pragma once

#include "atomic_output.hpp"
#include "stored_weights.hpp"
#include "weights_conventions.hpp"

namespace korva {

// Writes map as a weights file into output, which stages it, in the convention names: its global
// attributes, both grids with the units of their coordinates on the latitude and longitude
// variables, the addresses as stored and the weights of each link, all in link order. The file
// holds exactly what the readers of that convention require.
void write_stored_weights(const atomic_output& output, const stored_weights& map,
                          const convention_names& names);

} // namespace korva
