#pragma once

#include "grid_description.hpp"
#include "grid_order.hpp"
#include "netcdf_file.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace korva {

// The order of a file's field on the source grid, told by the coordinate variables of its
// dimensions (see grid_order.hpp), with the coordinates that told it.
struct field_grid_order {
    std::optional<coordinate> lat, lon; // the coordinates compared, where there are such
    bool rows_reversed = false;
    std::size_t column_shift = 0;
};

// The order of the field var of file: where the latitude dimension lat_dimid has a coordinate
// variable (a variable of the dimension's name over that dimension alone) whose units are
// degrees north, whether its values lie on the rows of the grid reversed, the order
// reversed_first tried first; where the longitude dimension lon_dimid has one in degrees east,
// the shift of its columns against the grid's. Values that agree in no order stop the run as
// a grid mismatch of what ("the input file"). A dimension without such a coordinate is not
// looked at; lat_dimid is -1 for a field without a latitude dimension.
field_grid_order read_grid_order(const netcdf_file& file, const char* var, int lat_dimid,
                                 int lon_dimid, const grid_description& source,
                                 std::string_view what, bool reversed_first = false);

// The guard of the order of an input file's field on the source grid: its latitudes must lie on
// the rows in the order invertlat gives, its longitudes be the grid's columns from the grid's
// first on; the run stops when they agree only in the other order, saying how to set
// invertlat, or only shifted (see read_grid_order).
void check_grid_order(const netcdf_file& file, const char* var, int lat_dimid, int lon_dimid,
                      bool invertlat, const grid_description& source);

} // namespace korva
