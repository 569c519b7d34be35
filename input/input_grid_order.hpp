#pragma once

#include "grid_description.hpp"
#include "netcdf_file.hpp"

namespace korva {

// The guard of the order of an input file's field on the source grid (see grid_order.hpp).
// Where the latitude dimension lat_dimid has a coordinate variable (a variable of the
// dimension's name over that dimension alone) whose units are degrees north, its values must
// lie on the rows of the grid in the order invertlat gives: the run stops when they agree only
// in the other order, saying how to set invertlat. Where the longitude dimension lon_dimid has
// one in degrees east, its values must be the grid's columns from the grid's first on: the run
// stops when they are the columns from another start. Values that agree in no order stop the
// run as a grid mismatch. A dimension without such a coordinate is not looked at; lat_dimid is
// -1 for a field without a latitude dimension. var names the variable whose dimensions they are.
void check_grid_order(const netcdf_file& file, const char* var, int lat_dimid, int lon_dimid,
                      bool invertlat, const grid_description& source);

} // namespace korva
