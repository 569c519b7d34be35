#pragma once

#include "grid_description.hpp"

#include <cstddef>
#include <vector>

namespace korva {

// The destination grid's coordinates as a remapped file holds them, in degrees, each the
// conversion of the grid's radians that the programs' output writes (radians_to_degrees).

// How the destination grid is laid out in a file.
enum class destination_layout {
    regular,          // rows of one latitude and columns of one longitude: 1-D lat and lon
    rows_and_columns, // another grid of rank 2: 2-D lat and lon on (y, x)
    cells,            // a grid of rank 1: lat and lon on (cell)
};

struct destination_coordinates {
    destination_layout layout = destination_layout::regular;
    std::vector<std::size_t> shape; // the grid's extents in file order: (ny, nx), or (n)
    // regular: the latitude of each row and the longitude of each column; else those of each
    // cell, in cell order.
    std::vector<double> lat, lon;
    // The bounds of each value of lat and lon, vertices of them together: for a regular grid
    // the two of each row and column, in the order of the rows and columns, else the corners
    // of each cell as the weights file gives them. 0 vertices: the grid has no corners.
    std::size_t vertices = 0;
    std::vector<double> lat_bounds, lon_bounds;
};

// Whether grid, in degrees as a file holds them, is a regular longitude-latitude grid: of rank
// 2, every cell at the latitude of the first cell of its row and at the longitude of the cell of
// its column in the first row, exactly.
bool is_regular_lon_lat(const grid_description& grid);

// The coordinates of destination, whose corners are kept. For a regular grid the bounds of
// row j are the least and the greatest latitude of the corners of its first cell, those of
// column i the least and the greatest longitude of the corners of its cell in the first row,
// each taken on the side of the centre's half of the circle (a cell across the meridian
// 0 has the bounds -1 and 1, not 1 and 359); each pair in the direction the rows or columns
// run. Stops when the grid's rank is neither 1 nor 2, or when it has no cells along one of
// its dimensions, which no file dimension can be.
destination_coordinates destination_coordinates_of(const grid_description& destination);

} // namespace korva
