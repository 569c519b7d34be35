#pragma once

#include "grid_description.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// The order of data on the source grid, told by the data's own coordinates: its latitudes
// against the rows of the grid, its longitudes against the columns. The programs stop where
// the order is not the grid's; the Python module puts the data in the grid's order. Both
// decide it here.

// Whether units is one of the CF spellings of degrees north, or of degrees east.
bool is_degrees_north(std::string_view units);
bool is_degrees_east(std::string_view units);

// A coordinate of the data in degrees, named as messages name it.
struct coordinate {
    std::string name;
    std::vector<double> values;
};

// Whether the latitudes lat of the data run against the rows of the grid: compared with the
// latitudes of the rows, those of each row's first cell, each within a quarter of the smallest
// step between rows, first in the order reversed_first says. Latitudes that agree in neither
// order stop, saying so of what ("the input file", "the data"). A coordinate of a single
// value, or of another length than the grid's rows, is not looked at: false.
bool rows_reversed(const coordinate& lat, const grid_description& source, std::string_view what,
                   bool reversed_first = false);

// The shift of the longitudes lon of the data against the grid's columns: data column m is grid
// column (m + shift) mod the number of columns. The longitudes are compared, modulo 360, with
// those of the columns (the first row's cells) within a quarter of the smallest step between
// neighbouring columns, and only on a regular grid: rank 2, every cell at the longitude of its
// column in the first row. Longitudes that agree from no start stop, saying so of what. A
// coordinate of a single value, or of another length than the grid's columns, or a grid that is
// not regular, is not looked at: 0.
std::size_t column_shift(const coordinate& lon, const grid_description& source,
                         std::string_view what);

// What latitudes lat of what that run against the grid's rows are: "The latitudes lat of the
// input file run from 85 to -85, the rows of the source grid from -85 to 85".
std::string rows_against_the_grid(const coordinate& lat, std::string_view what,
                                  const grid_description& source);

// What longitudes lon of what that are the grid's columns shifted by shift are: "The
// longitudes lon of the input file start at -180, the columns of the source grid at 0: the same
// columns shifted by 180".
std::string columns_against_the_grid(const coordinate& lon, std::string_view what,
                                     std::size_t shift, const grid_description& source);

// The stop of latitudes lat of what that agree with the grid's rows only in the other order
// than invertlat gives, saying how to set invertlat.
[[noreturn]] void stop_rows_in_the_other_order(const coordinate& lat, std::string_view what,
                                               bool invertlat, const grid_description& source);

// The stop of longitudes lon of what that are the grid's columns from another start.
[[noreturn]] void stop_shifted_columns(const coordinate& lon, std::string_view what,
                                       std::size_t shift, const grid_description& source);

} // namespace korva
