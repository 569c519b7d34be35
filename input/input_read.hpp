#pragma once

#include "data_missing.hpp"
#include "file_watch.hpp"
#include "grid_description.hpp"
#include "netcdf_file.hpp"
#include "source_level.hpp"

#include <netcdf.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace korva {

// The input data file's variable as the reader finds it: the open file, which the output
// definition copies attributes from and the level loop reads the levels from, the
// classification of the variable's dimensions, its stored type and the time axis.
struct input_field {
    netcdf_file file;
    file_watch watch; // the file, held open to check its length until the last level
    std::string var;  // the variable's name
    int var_id = -1;
    int time_id = -1;      // the time variable; -1 when the variable has no time dimension
    std::string time_name; // the time variable's name; empty without one
    std::int32_t nlon = 0;
    std::int32_t nlat = 0;      // 1 when the variable has no latitude dimension
    std::int32_t ntime = 0;     // 1 when the variable has no time dimension
    std::int32_t dimtime = 0;   // position of the time dimension, fastest first
    std::vector<double> time;   // ntime values; the single value 1.0 without a time dimension
    nc_type type = NC_NAT;      // the stored type, the width the levels are read at
    bool invertlat = false;     // the rows of every level are reversed as it is read
    data_missing missing;       // the values that mark missing data
    std::int32_t natts = 0;     // attributes of the time variable
    std::int32_t nvaratts = 0;  // attributes of the variable
    std::int32_t nglobatts = 0; // global attributes of the file
    // The hyperslab of one level, in file order: the extent of every dimension of the
    // variable, 1 for the time dimension, which is time_index (-1 without one).
    std::vector<std::size_t> level_count;
    int time_index = -1;
    // Where the levels of a file of a classic format lie, one after the other at a stride:
    // such a level is read in one piece as the file stores it, each value big-endian. None for
    // a file of another format, and where a level is not one piece of the file: the library
    // reads those levels.
    struct stored_levels {
        std::uint64_t first = 0;  // the offset of level 0
        std::uint64_t stride = 0; // from one level to the next
    };
    std::optional<stored_levels> stored_at;

    // The number of values of one level, nlon * nlat.
    std::size_t level_size() const {
        return static_cast<std::size_t>(nlon) * static_cast<std::size_t>(nlat);
    }
};

// Opens the file at path and checks the variable var against the source grid: its
// dimensions, its stored type, and its time axis, which it loads. No value of the field is
// read: the levels are read one by one with read_level. The file is left open in the result.
// It is watched as the weights file is (see read_weights), and the watch is kept in the
// result.
input_field read_input(const std::string& path, const std::string& var, bool invertlat,
                       const grid_description& source, std::ostream& out);

// Whether levels of values of type are read, at their width: the types that widen exactly to
// double (integers of 8, 16 or 32 bits, signed or unsigned, floats and doubles), never
// converted by the library.
bool is_level_type(nc_type type);

// The type the values of the variable varid of file, called name, are read as: its stored type,
// but for an 8-, 16- or 32-bit signed integer with the text attribute _Unsigned = "true" (in any
// letter case; as classic files store unsigned integers) the unsigned type of that width.
nc_type read_type(const netcdf_file& file, int varid, const std::string& name);

// The attributes whose values mark missing data.
inline constexpr std::array<const char*, 2> missing_data_attributes{"_FillValue", "missing_value"};

// The missing-data rule of the variable varid of file, called var, whose values are read as
// type (see read_type): the values of its attributes of those names, converted to that type.
data_missing read_missing_rule(const netcdf_file& file, int varid, const std::string& var,
                               nc_type type,
                               std::span<const char* const> attributes = missing_data_attributes);

// A buffer for one level at the variable's stored width.
source_level allocate_level(const input_field& input);

// Reads level t (0-based) of the variable into level in one call, at its stored width and in
// the file's row order: as the file stores it where the input is stored_at, else in the
// machine's byte order. A failed read stops with a message naming the level and the file.
void read_level(const input_field& input, std::size_t t, source_level& level);

} // namespace korva
