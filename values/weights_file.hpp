#pragma once

#include "grid_description.hpp"
#include "remap_links.hpp"

#include <cstdint>
#include <string>

namespace korva {

// What a weights file holds: its title, the map method and normalisation decoded from its
// global attributes, both grids and the link list.
struct weights_file {
    std::string title;
    std::int32_t map_type = 0;
    std::int32_t norm_opt = 0;
    grid_description source;      // grid 1 of the file
    grid_description destination; // grid 2 of the file
    remap_links links;
};

} // namespace korva
