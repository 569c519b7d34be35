#pragma once

#include "destination_coordinates.hpp"
#include "file_schema.hpp"
#include "grid_description.hpp"

#include <netcdf.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// What the output of one input file holds, decided from the input's schema, the grids and the
// options alone, with no file: which variables are remapped, copied or left out, the output's
// dimensions, the destination grid's coordinates and bounds, and every attribute.

enum class variable_role {
    copied,     // an input variable, with its values as they are
    remapped,   // an input variable on the source grid, every slice over its other dimensions
    coordinate, // a coordinate of the destination grid, or its bounds
};

enum class destination_item { lat, lon, lat_bounds, lon_bounds };

// An attribute of the output: a text or a number of its own, or else the input's attribute of
// its name, copied.
struct planned_attribute {
    std::string name;
    std::optional<std::string> text;
    std::optional<double> number; // of the type of its variable
};

struct planned_dimension {
    std::string name;
    std::size_t length = 0;
    bool unlimited = false;
};

struct planned_variable {
    std::string name;
    variable_role role = variable_role::copied;
    std::size_t input = 0; // the schema's variable it is made of; not for a coordinate
    destination_item item = destination_item::lat; // for a coordinate
    nc_type type = NC_NAT;
    std::vector<std::size_t> dims; // indices into the plan's dimensions, file order
    std::vector<planned_attribute> attributes;
    schema_storage storage; // in a netCDF-4 file
    // For a remapped variable: the number of dimensions before the grid's, how its stored
    // values are unpacked (value * scale_factor + add_offset, of those it has), and what the
    // cells without data hold, as the output's type holds it.
    std::size_t leading = 0;
    std::optional<double> scale_factor, add_offset;
    double fill = 0.0;
};

struct file_plan {
    std::vector<planned_dimension> dims;
    std::vector<planned_variable> variables;   // in the output's order
    std::vector<planned_attribute> attributes; // the global ones
    // The input's dimensions of the source grid, file order: (rows, columns) or (cells).
    std::vector<std::size_t> grid_dims;
    std::vector<std::string> notes; // a line for each variable or attribute left out or changed
};

// What a plan is made from.
struct plan_request {
    const file_schema& schema;
    std::string file; // the input file, as messages name it: "the input file in.nc"
    const grid_description& source;
    const destination_coordinates& destination;
    const std::optional<std::vector<std::string>>& variables; // those asked for, if any
    std::string history;                                      // the line the history gets
    // The deflate level of the remapped variables, with shuffle above 0; none: each as its
    // input variable.
    std::optional<int> deflate;
};

// Plans the output of request.schema.
//
// Remapped are the variables whose last dimensions have the source grid's extents (rows and
// columns, or cells) and whose values widen to double exactly, all along the same dimensions,
// except the grid's own coordinates: the coordinate variables of those dimensions, variables
// on them named in a coordinates attribute or in degrees north or east, and the bounds of
// these. Those are left out, and the destination's coordinates and bounds take their place. A
// variable on the grid's dimensions but not remapped is left out too, with a note, unless
// --variables left it out. Every other variable is copied with its attributes.
//
// Throws usage_problem for a name of --variables that is not remapped, and stops when the
// remapped variables lie on different dimensions, when none is on the grid, or when a name the
// destination grid needs is taken by what the output keeps.
file_plan plan_file(const plan_request& request);

} // namespace korva
