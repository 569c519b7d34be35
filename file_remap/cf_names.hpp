#pragma once

#include <array>
#include <string_view>

namespace korva::cf {

// The names and texts of the CF conventions that a remapped file's coordinates, bounds and
// attributes use, in one place.

// The destination grid's dimensions: a regular longitude-latitude grid, a grid of rows and
// columns of another kind, a grid of cells; and those of the bounds.
inline constexpr std::string_view lat_dim = "lat";
inline constexpr std::string_view lon_dim = "lon";
inline constexpr std::string_view y_dim = "y";
inline constexpr std::string_view x_dim = "x";
inline constexpr std::string_view cell_dim = "cell";
inline constexpr std::string_view bounds_dim = "bnds"; // the two bounds of a 1-D coordinate
inline constexpr std::string_view vertices_dim = "nv"; // the corners of a cell

// The destination grid's coordinate variables and their bounds.
inline constexpr std::string_view lat = "lat";
inline constexpr std::string_view lon = "lon";
inline constexpr std::string_view lat_bounds = "lat_bnds";
inline constexpr std::string_view lon_bounds = "lon_bnds";

// Attributes and their values.
inline constexpr std::string_view units = "units";
inline constexpr std::string_view standard_name = "standard_name";
inline constexpr std::string_view axis = "axis";
inline constexpr std::string_view bounds = "bounds";
inline constexpr std::string_view coordinates = "coordinates";
inline constexpr std::string_view degrees_north = "degrees_north";
inline constexpr std::string_view degrees_east = "degrees_east";
inline constexpr std::string_view latitude = "latitude";
inline constexpr std::string_view longitude = "longitude";
inline constexpr std::string_view y_axis = "Y";
inline constexpr std::string_view x_axis = "X";
inline constexpr std::string_view fill_value = "_FillValue";
inline constexpr std::string_view missing_value = "missing_value";
inline constexpr std::string_view history = "history";

// The attributes of a packed or integer variable that describe its stored values: an unpacked
// result, in doubles, has none of them.
inline constexpr std::array<std::string_view, 6> storage_attributes{
    "scale_factor", "add_offset", "_Unsigned", "valid_min", "valid_max", "valid_range"};
inline constexpr std::string_view scale_factor = "scale_factor";
inline constexpr std::string_view add_offset = "add_offset";

// The attributes that name other variables, by how they name them.
inline constexpr std::string_view grid_mapping = "grid_mapping";
// A list of names.
inline constexpr std::array<std::string_view, 1> name_lists{"ancillary_variables"};
// Pairs "key: name".
inline constexpr std::array<std::string_view, 2> name_pairs{"cell_measures", "formula_terms"};
// One name.
inline constexpr std::array<std::string_view, 2> single_names{"bounds", "climatology"};

} // namespace korva::cf
