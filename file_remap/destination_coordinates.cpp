/*
 * Converts a grid's radians to degrees before it compares or stores them, so the choice of layout
 * rests on the same numbers that the file holds. destination_coordinates_of first refuses ranks
 * and extents it cannot lay out, then asks is_regular_lon_lat. A regular grid is reduced to one
 * latitude a row and one longitude a column, with bounds from regular_bounds; another grid keeps
 * the values of each cell and corner in the order given. Cells are numbered fastest along the
 * first dimension, so column i of row j is cell i + j * nx.
 */
#include "destination_coordinates.hpp"

#include "degree_conversion.hpp"
#include "stop.hpp"

#include <algorithm>
#include <span>
#include <string>

namespace korva {

namespace {

std::vector<double> in_degrees(std::span<const double> radians) {
    std::vector<double> degrees(radians.size());
    std::transform(radians.begin(), radians.end(), degrees.begin(), radians_to_degrees);
    return degrees;
}

// The angle in degrees turned by whole circles to within half a circle of centre.
double near(double angle, double centre) {
    // An angle exactly half a circle away stays as it is. With centre 10, 350 becomes -10 and -200
    // becomes 160.
    while (angle - centre > 180.0) {
        angle -= 360.0;
    }
    while (angle - centre < -180.0) {
        angle += 360.0;
    }
    return angle;
}

// Appends the least and the greatest of the angles, in this order when ascending.
void append_bounds(std::vector<double>& bounds, std::span<const double> angles, bool ascending) {
    const auto [least, greatest] = std::minmax_element(angles.begin(), angles.end());
    bounds.push_back(ascending ? *least : *greatest);
    bounds.push_back(ascending ? *greatest : *least);
}

// The bounds of a regular grid's rows and columns from the corners of the cells of its first
// column and its first row.
void regular_bounds(const grid_description& grid, destination_coordinates& c) {
    const std::size_t nx = c.lon.size(), ny = c.lat.size();
    const auto corners = static_cast<std::size_t>(grid.corners);
    // A single row or column counts as ascending. The second longitude is turned towards the first
    // before the comparison, so columns at 359 and 1 ascend, the 1 being taken as 361.
    const bool rows_ascend = ny < 2 || c.lat[1] >= c.lat[0];
    const bool columns_ascend = nx < 2 || near(c.lon[1], c.lon[0]) >= c.lon[0];
    std::vector<double> angles(corners);
    for (std::size_t j = 0; j < ny; ++j) {
        for (std::size_t k = 0; k < corners; ++k) {
            angles[k] = radians_to_degrees(grid.corner_lat[k + j * nx * corners]);
        }
        append_bounds(c.lat_bounds, angles, rows_ascend);
    }
    for (std::size_t i = 0; i < nx; ++i) {
        for (std::size_t k = 0; k < corners; ++k) {
            // The corners must lie on the centre's side before the least and greatest are taken:
            // with centre 359, corners at 358 and 0 give 358 and 360, not 0 and 358.
            angles[k] = near(radians_to_degrees(grid.corner_lon[k + i * corners]), c.lon[i]);
        }
        append_bounds(c.lon_bounds, angles, columns_ascend);
    }
    c.vertices = 2;
}

} // namespace

bool is_regular_lon_lat(const grid_description& grid) {
    if (grid.rank != 2) {
        return false;
    }
    const auto nx = static_cast<std::size_t>(grid.dims[0]);
    for (std::size_t c = 0; c < static_cast<std::size_t>(grid.size); ++c) {
        // With nx = 4, cell 6 is compared with cell 4 for its latitude and with cell 2 for its
        // longitude. A NaN centre differs even from itself, so it makes the grid irregular.
        if (radians_to_degrees(grid.center_lat[c]) !=
                radians_to_degrees(grid.center_lat[c - c % nx]) ||
            radians_to_degrees(grid.center_lon[c]) != radians_to_degrees(grid.center_lon[c % nx])) {
            return false;
        }
    }
    return true;
}

destination_coordinates destination_coordinates_of(const grid_description& destination) {
    const grid_description& grid = destination;
    if (grid.rank != 1 && grid.rank != 2) {
        throw Stop("The destination grid has rank " + std::to_string(grid.rank) +
                   ": korva_remap writes destination grids of rank 1 or 2 only");
    }
    destination_coordinates c;
    // The grid's dims run fastest first and a file's slowest first, hence the reversal: dims (360,
    // 180) give the shape (180, 360).
    for (std::size_t d = grid.dims.size(); d-- > 0;) {
        c.shape.push_back(static_cast<std::size_t>(grid.dims[d]));
    }
    // This has to come before the regular test, which a rank 2 grid without cells passes because
    // its loop compares nothing; the rows' latitudes would then be read from an empty array.
    if (std::find(c.shape.begin(), c.shape.end(), 0) != c.shape.end()) {
        std::string extents;
        for (const std::int32_t extent : grid.dims) {
            extents += (extents.empty() ? "" : ", ") + std::to_string(extent);
        }
        throw Stop("The destination grid has the extents (" + extents +
                   "): a file cannot hold a grid without cells along one of its dimensions");
    }
    const bool has_corners = grid.corners > 0;
    if (is_regular_lon_lat(grid)) {
        const std::size_t ny = c.shape[0], nx = c.shape[1];
        c.layout = destination_layout::regular;
        for (std::size_t j = 0; j < ny; ++j) {
            c.lat.push_back(radians_to_degrees(grid.center_lat[j * nx]));
        }
        c.lon = in_degrees(std::span(grid.center_lon).first(nx));
        if (has_corners) {
            regular_bounds(grid, c);
        }
        return c;
    }
    c.layout = grid.rank == 2 ? destination_layout::rows_and_columns : destination_layout::cells;
    c.lat = in_degrees(grid.center_lat);
    c.lon = in_degrees(grid.center_lon);
    if (has_corners) {
        c.vertices = static_cast<std::size_t>(grid.corners);
        // Corner longitudes are not turned towards their centres here, unlike those of a regular
        // grid.
        c.lat_bounds = in_degrees(grid.corner_lat);
        c.lon_bounds = in_degrees(grid.corner_lon);
    }
    return c;
}

} // namespace korva
