#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva {

// The source grid (grid1_) and the destination grid (grid2_) of the remapping, filled once by
// the weights reader and only read afterwards. Arrays per cell are indexed by 0-based cell
// index: the file's 1-based cell address minus one. The first logical dimension (x,
// longitude) varies fastest, so cell (i, j) (0-based) of a grid is i + j * dims[0].
// Two-dimensional arrays hold the first index fastest: corner k of cell c is at
// k + c * corners. Angles are in radians once the reader is done.
struct grids {
    std::int32_t grid1_size = 0;
    std::int32_t grid2_size = 0;
    std::int32_t grid1_rank = 0;
    std::int32_t grid2_rank = 0;
    std::int32_t grid1_corners = 0;
    std::int32_t grid2_corners = 0;

    std::vector<std::int32_t> grid1_dims; // grid1_rank extents, fastest first
    std::vector<std::int32_t> grid2_dims;

    std::vector<double> grid1_center_lat, grid1_center_lon;
    std::vector<double> grid2_center_lat, grid2_center_lon;
    std::vector<double> grid1_corner_lat, grid1_corner_lon; // (grid1_corners, grid1_size)
    std::vector<double> grid2_corner_lat, grid2_corner_lon; // (grid2_corners, grid2_size)
    std::vector<double> grid1_area, grid2_area;
    std::vector<double> grid1_frac, grid2_frac;

    // 1 where the cell takes part in the remapping (the file's mask value is exactly 1), else 0.
    std::vector<std::uint8_t> grid1_mask, grid2_mask;

    // The units text of the coordinate variable of the grid read last.
    std::string grid1_units, grid2_units;
};

} // namespace korva
