#pragma once

#include "netcdf_file.hpp"

#include <netcdf.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// What a netCDF file holds, without the values of its variables: its format, its dimensions,
// its variables with their attributes, its global attributes. Read once from the input file;
// what the output holds is decided from it (file_plan.hpp), with no file.

struct schema_attribute {
    std::string name;
    nc_type type = NC_NAT;
    std::size_t length = 0;
    std::optional<std::string> text; // an attribute of text, or of a single string
    std::vector<double> numbers;     // the values of a numeric attribute, as doubles
};

struct schema_dimension {
    std::string name;
    std::size_t length = 0;
    bool unlimited = false;
    int id = -1;
};

// How a variable of a netCDF-4 file is stored; in a file of a classic format, contiguous.
struct schema_storage {
    std::vector<std::size_t> chunks; // the chunk's extents; empty when not chunked
    int shuffle = 0;
    int deflate_level = 0; // 0: not compressed
};

struct schema_variable {
    std::string name;
    int id = -1;
    nc_type type = NC_NAT;
    nc_type read_type = NC_NAT;    // the type its values are read as (read_type)
    std::vector<std::size_t> dims; // indices of its dimensions in the schema, file order
    std::vector<schema_attribute> attributes;
    schema_storage storage;
    // The value of its _FillValue as its missing-data rule takes it (NaN for a NaN), for a
    // variable of a type the levels are read at; none without one.
    std::optional<double> fill_value;

    const schema_attribute* attribute(std::string_view name) const;
    // The text of the attribute name; none where it has none or is not text.
    std::optional<std::string> text(std::string_view name) const;
};

struct file_schema {
    int format = 0; // the netCDF format, NC_FORMAT_...
    std::vector<schema_dimension> dims;
    std::vector<schema_variable> variables;
    std::vector<schema_attribute> attributes; // the global ones

    // The index of the variable name, or none.
    std::optional<std::size_t> variable(std::string_view name) const;
};

// The name of a type of the library, as CDL writes it; "of its own" for a user-defined one.
std::string type_name(nc_type type);

// The schema of the open file. Stops when the file holds groups, or a variable of a type of its
// own (a netCDF-4 user-defined type): a file of one group of the library's types is remapped.
file_schema read_schema(const netcdf_file& file);

} // namespace korva
