#pragma once

#include "data_missing.hpp"
#include "file_watch.hpp"
#include "grid_description.hpp"
#include "netcdf_file.hpp"
#include "source_field.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korva {

// The input data file's variable as the reader loads it: the open file, which the output
// definition still copies attributes from, the classification of the variable's dimensions,
// the time axis and the field of every level.
struct input_field {
    netcdf_file file;
    file_watch watch; // the file, held open to check its length until the last level
    int var_id = -1;
    int time_id = -1;      // the time variable; -1 when the variable has no time dimension
    std::string time_name; // the time variable's name; empty without one
    std::int32_t nlon = 0;
    std::int32_t nlat = 0;      // 1 when the variable has no latitude dimension
    std::int32_t ntime = 0;     // 1 when the variable has no time dimension
    std::int32_t dimtime = 0;   // position of the time dimension, fastest first
    std::vector<double> time;   // ntime values; the single value 1.0 without a time dimension
    source_field values;        // nlon * nlat values per level, ntime levels
    data_missing missing;       // the values that mark missing data
    std::int32_t natts = 0;     // attributes of the time variable
    std::int32_t nvaratts = 0;  // attributes of the variable
    std::int32_t nglobatts = 0; // global attributes of the file
};

// Opens the file at path, checks the variable var against the source grid, and loads its time
// axis and its values for every level, reversing the latitude rows of each level when
// invertlat is set. The file is left open in the result. It is watched as the weights file is
// (see read_weights), and the watch is kept in the result.
input_field read_input(const std::string& path, const std::string& var, bool invertlat,
                       const grid_description& source, std::ostream& out);

} // namespace korva
