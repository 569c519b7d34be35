#pragma once

#include "netcdf_file.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

// Small readers over the netCDF C library for the file readers. Every library status goes
// through the status check, naming what was read of which file; the checks of their own stop
// with a message naming the item.

// The text attribute name of variable varid (NC_GLOBAL for the file) at its full length,
// without trailing blanks and trailing NUL bytes; owner is the name of the variable, empty for
// a global attribute. A missing attribute, or one that does not hold text, stops the run
// through the status check.
std::string read_text_att(const netcdf_file& file, int varid, const char* name,
                          std::string_view owner = {});

// text without its trailing blanks and trailing NUL bytes, as read_text_att gives a text.
std::string without_trailing_blanks(std::string text);

// The length of the dimension name, which must fit the 32-bit counts of the state: a longer
// dimension stops the run.
std::int32_t read_dim_count(const netcdf_file& file, const char* name);

// Stops unless the file has a dimension name.
void require_dim(const netcdf_file& file, const char* name);

// The largest length the 32-bit counts of the state hold.
inline constexpr std::size_t largest_count = 2147483647;

// True when a dimension length fits the 32-bit counts.
inline bool fits_count(std::size_t length) {
    return length <= largest_count;
}

// A dimension length as a 32-bit count; a length beyond its range stops the run.
std::int32_t to_count(std::size_t length, std::string_view dim_name);

// The id of the variable name.
int read_var_id(const netcdf_file& file, const char* name);

// The lengths of the dimensions of variable varid, called name, in file order (slowest first).
std::vector<std::size_t> var_shape(const netcdf_file& file, int varid, std::string_view name);

// The number of values of a variable of the given shape; the largest size_t when the product
// does not fit, which no array can hold.
std::size_t value_count(std::span<const std::size_t> shape);

// The shape as it appears in messages, e.g. "(4, 3)".
std::string shape_text(std::span<const std::size_t> shape);

// Read the whole variable varid (called name in messages) into target in one library call,
// converting from the type the file stores. Before the read the variable must hold exactly
// target.size() values, in any shape; a variable that does not stops the run.
void read_var(const netcdf_file& file, int varid, const char* name, std::span<double> target);
void read_var(const netcdf_file& file, int varid, const char* name, std::span<std::int32_t> target);

// The same for a variable whose dimension lengths must be exactly shape, in file order; their
// product is target.size().
void read_var(const netcdf_file& file, int varid, const char* name, std::span<double> target,
              std::span<const std::size_t> shape);

// Reads the whole variable varid, of two dimensions whose lengths must be exactly shape, in
// pieces of whole rows (of the first, slowest dimension) through buffer, which holds at least
// one row, and drops the values: for a variable that is read only to check that it can be.
void read_var_through(const netcdf_file& file, int varid, const char* name,
                      std::span<const std::size_t, 2> shape, std::span<double> buffer);

} // namespace korva
