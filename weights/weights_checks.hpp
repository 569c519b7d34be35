#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// The checks of a weights file's content that the rest of the program relies on. Each stops
// the run with a message naming the offending item and its value.

// Extents as the messages write them: "(3, 2)".
std::string extents_text(std::span<const std::int32_t> dims);

// Stops unless there is at least one weight per link when there are links; num_wgts names the
// dimension that gave num_wts.
void check_weight_count(std::int32_t num_wts, std::int32_t num_links, std::string_view num_wgts);

// Stops unless dims describes a grid of size cells: at least one dimension (rank_name names
// the dimension that gave the rank), no negative extent, and extents whose product is size.
// grid is "source" or "destination"; dims_name names the variable of the extents.
void check_grid_shape(std::string_view grid, std::span<const std::int32_t> dims, std::int32_t size,
                      std::string_view rank_name, std::string_view dims_name);

// Stops at the first link whose address is outside 1..size of the grid. grid is "source" or
// "destination"; var_name names the variable of the addresses.
void check_addresses(std::span<const std::int32_t> addresses, std::int32_t size,
                     std::string_view grid, std::string_view var_name);

// The same check; then turns every 1-based address into its 0-based cell index.
void to_cell_indices(std::vector<std::int32_t>& addresses, std::int32_t size, std::string_view grid,
                     std::string_view var_name);

} // namespace korva
