// The destination grid's coordinates and bounds as a remapped file holds them, from grids
// given here in radians.

#include "angles.hpp"
#include "destination_coordinates.hpp"
#include "message_lines.hpp"
#include "output_checks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korva {
namespace {

using testing::output_degrees;
using testing::same_bits;

constexpr double deg = testing::degrees_to_radians;

// A grid of nx columns and ny rows, cell (i, j) at the longitude lon[i] and latitude lat[j] (in
// degrees, turned into radians), its four corners half a step of dlon and dlat around it.
grid_description lon_lat_grid(const std::vector<double>& lon, const std::vector<double>& lat,
                              double dlon, double dlat) {
    grid_description grid;
    grid.rank = 2;
    // Columns come first in dims, and the loops below run over the columns fastest: cell (i, j)
    // has the index j * nx + i.
    grid.dims = {static_cast<std::int32_t>(lon.size()), static_cast<std::int32_t>(lat.size())};
    grid.size = grid.dims[0] * grid.dims[1];
    grid.corners = 4;
    for (const double y : lat) {
        for (const double x : lon) {
            grid.center_lat.push_back(y * deg);
            grid.center_lon.push_back(x * deg);
            // The corners go round the cell from its south-west one, so corners 0 and 3 are the
            // western pair and 1 and 2 the eastern pair. The tests rely on this order when they
            // index corners.
            for (const auto& [cx, cy] : {std::pair{-0.5, -0.5}, std::pair{0.5, -0.5},
                                         std::pair{0.5, 0.5}, std::pair{-0.5, 0.5}}) {
                grid.corner_lon.push_back((x + cx * dlon) * deg);
                grid.corner_lat.push_back((y + cy * dlat) * deg);
            }
        }
    }
    return grid;
}

TEST(DestinationCoordinates, ARegularGridHasItsRowsAndColumnsWithTheirBoundsInTheirDirection) {
    // Rows from north to south; the first column across the meridian 0, its corners given at
    // 359 and 1 degrees.
    grid_description grid = lon_lat_grid({0.0, 2.0}, {10.0, 6.0}, 2.0, 4.0);
    // Cells 0 and 2 are the first column in its two rows. Their western corners move from -1 to
    // 359 degrees, the same meridian a full turn away, which must not stop the grid from being
    // regular.
    for (const std::size_t c : {0u, 2u}) {
        grid.corner_lon[4 * c] = 359.0 * deg;
        grid.corner_lon[4 * c + 3] = 359.0 * deg;
    }
    ASSERT_TRUE(is_regular_lon_lat(grid));
    const destination_coordinates c = destination_coordinates_of(grid);
    EXPECT_EQ(c.layout, destination_layout::regular);
    EXPECT_EQ(c.shape, (std::vector<std::size_t>{2, 2}));
    EXPECT_TRUE(same_bits(c.lat, {output_degrees(10.0 * deg), output_degrees(6.0 * deg)}));
    EXPECT_TRUE(same_bits(c.lon, {output_degrees(0.0), output_degrees(2.0 * deg)}));
    EXPECT_EQ(c.vertices, 2u);
    // Each row has two bounds in the direction of the rows: 12 to 8, then 8 to 4, so that one
    // row's second bound is the next row's first.
    EXPECT_TRUE(same_bits(c.lat_bounds, {output_degrees(12.0 * deg), output_degrees(8.0 * deg),
                                         output_degrees(8.0 * deg), output_degrees(4.0 * deg)}));
    // 359 degrees becomes -1, next to the centre 0, and the bounds rise from -1 to 1 and from 1 to
    // 3. The 360 is taken off after the conversion to degrees, as the comparison is bit by bit.
    EXPECT_TRUE(
        same_bits(c.lon_bounds, {output_degrees(359.0 * deg) - 360.0, output_degrees(1.0 * deg),
                                 output_degrees(1.0 * deg), output_degrees(3.0 * deg)}));
}

TEST(DestinationCoordinates, AnotherGridHasEveryCellsCentreAndCorners) {
    grid_description grid = lon_lat_grid({0.0, 2.0}, {10.0, 6.0}, 2.0, 4.0);
    // Cell 3 is the second column in the second row. At 2.5 degrees it no longer shares the
    // longitude 2 of the cell above it, so one longitude cannot stand for the column.
    grid.center_lon[3] = 2.5 * deg;
    EXPECT_FALSE(is_regular_lon_lat(grid));
    const destination_coordinates c = destination_coordinates_of(grid);
    EXPECT_EQ(c.layout, destination_layout::rows_and_columns);
    EXPECT_EQ(c.lon.size(), 4u);
    EXPECT_EQ(c.lon[3], output_degrees(2.5 * deg));
    EXPECT_EQ(c.vertices, 4u);
    ASSERT_EQ(c.lat_bounds.size(), 16u);
    // Index 15 is corner 3 of cell 3, the north-west one: 6 + 4 / 2 = 8 degrees.
    EXPECT_EQ(c.lat_bounds[15], output_degrees(8.0 * deg));

    grid.rank = 1;
    grid.dims = {4};
    // The corner arrays still hold their 16 values; it is the count of 0 that leaves the result
    // without bounds.
    grid.corners = 0;
    const destination_coordinates cells = destination_coordinates_of(grid);
    EXPECT_EQ(cells.layout, destination_layout::cells);
    EXPECT_EQ(cells.shape, std::vector<std::size_t>{4});
    EXPECT_EQ(cells.vertices, 0u);
    EXPECT_TRUE(cells.lat_bounds.empty());
}

TEST(DestinationCoordinates, AGridNoFileDimensionsHoldStops) {
    grid_description grid = lon_lat_grid({0.0}, {0.0}, 1.0, 1.0);
    grid.rank = 3;
    grid.dims = {1, 1, 1};
    // The single cell is a valid grid as far as its values go, so the rank alone causes this stop.
    EXPECT_EQ(testing::stop_message_of([&] { destination_coordinates_of(grid); }),
              "The destination grid has rank 3: korva_remap writes destination grids of rank 1 "
              "or 2 only");
    // Rank 2 is accepted again, which leaves the empty extent as the reason to stop. The message
    // gives the extents in the order of dims, columns first.
    grid.rank = 2;
    grid.dims = {0, 1};
    grid.size = 0;
    EXPECT_EQ(testing::stop_message_of([&] { destination_coordinates_of(grid); }),
              "The destination grid has the extents (0, 1): a file cannot hold a grid without "
              "cells along one of its dimensions");
}

} // namespace
} // namespace korva
