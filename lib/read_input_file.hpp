#pragma once

#include "grids.hpp"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace korva {

// The source field of all time levels, held at the width the file stores it in (32-bit
// integers, floats or doubles). Widening any of them to double is exact, so keeping the
// stored width changes no value, and it halves the memory of a float field. Level t occupies
// values [t * level_size, (t + 1) * level_size), in source cell order.
struct source_field {
    std::variant<std::vector<std::int32_t>, std::vector<float>, std::vector<double>> values;
    std::size_t level_size = 0;

    // Level t as doubles. For a double field this is a view of the stored values themselves;
    // otherwise the level is widened into buffer (level_size elements) and a view of buffer is
    // returned. Changing the view changes the stored level only for a double field.
    std::span<double> level(std::size_t t, std::span<double> buffer);

    // True when the field is stored as doubles, so that level() needs no buffer.
    bool stored_as_double() const { return std::holds_alternative<std::vector<double>>(values); }

    // Value of cell c in level t, widened to double.
    double value(std::size_t c, std::size_t t) const;
};

// The input reader's state: the input file, which stays open for the output stage, the
// classification of the variable's dimensions, the time axis and the field.
struct read_input_file {
    bool invertlat = false; // set from the run configuration before read_input
    int nc_infile_id = 0;
    int nc_invar_id = 0;
    int nc_time_id = 0; // -1 when the variable has no time dimension
    std::int32_t nlon = 0;
    std::int32_t nlat = 0;      // 1 when the variable has no latitude dimension
    std::int32_t ntime = 0;     // 1 when the variable has no time dimension
    std::int32_t dimtime = 0;   // position of the time dimension, fastest first
    std::vector<double> time;   // ntime values; the single value 1.0 without a time dimension
    source_field grid1_array;   // nlon * nlat values per level, ntime levels
    std::int32_t natts = 0;     // attributes of the time variable
    std::int32_t nvaratts = 0;  // attributes of the variable
    std::int32_t nglobatts = 0; // global attributes of the file
};

// Opens infile, checks the variable var against the source grid, and loads its time axis and
// its values for every level; the file is left open in state.nc_infile_id.
void read_input(const std::string& infile, const std::string& var, read_input_file& state,
                const grids& grid, std::ostream& out);

} // namespace korva
