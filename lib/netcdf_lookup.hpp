#pragma once

#include <optional>
#include <string>

namespace korva {

// Look-ups of items that a netCDF file may or may not hold. Absence is an answer; every
// other failure of the library goes through the status check.

bool has_dim(int ncid, const char* name);
bool has_var(int ncid, const char* name);
// An attribute of variable varid, NC_GLOBAL for the file's own.
bool has_att(int ncid, int varid, const char* name);

// The text attribute name of variable varid as read_text_att reads it, or std::nullopt when
// the variable has no such attribute.
std::optional<std::string> read_optional_text_att(int ncid, int varid, const char* name);

} // namespace korva
