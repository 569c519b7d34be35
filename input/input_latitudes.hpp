#pragma once

#include "grid_description.hpp"
#include "netcdf_file.hpp"

#include <cstddef>

namespace korva {

// The guard of the latitude orientation of an input file. Where the file's latitude dimension
// has a coordinate variable (a variable of the dimension's name over that dimension alone)
// whose units are degrees north, its values are compared with the latitudes of the rows of the
// source grid, those of the first cell of each row; a value agrees with a row when it lies
// within a quarter of the smallest step between rows. The run stops when the values agree with
// the rows only in the other order than invertlat gives them, saying how to set invertlat, and
// when they agree in neither order, as a grid mismatch. A latitude dimension without such a
// coordinate, or of a single row, is not looked at.
// var names the variable whose latitude dimension lat_dimid is.
void check_latitude_orientation(const netcdf_file& file, const char* var, int lat_dimid,
                                std::size_t nlat, bool invertlat, const grid_description& source);

} // namespace korva
