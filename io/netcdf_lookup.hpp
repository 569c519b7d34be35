#pragma once

#include "netcdf_file.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace korva {

// Look-ups of items that a netCDF file may or may not hold. Absence is an answer; every
// other failure of the library goes through the status check.

bool has_dim(const netcdf_file& file, const char* name);
bool has_var(const netcdf_file& file, const char* name);
// An attribute of variable varid, called owner; NC_GLOBAL, with no owner, for the file's own.
bool has_att(const netcdf_file& file, int varid, const char* name, std::string_view owner = {});

// The text attribute name of variable varid as read_text_att reads it, or std::nullopt when
// the variable has no such attribute.
std::optional<std::string> read_optional_text_att(const netcdf_file& file, int varid,
                                                  const char* name, std::string_view owner = {});

} // namespace korva
