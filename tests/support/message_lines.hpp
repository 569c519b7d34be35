#pragma once

#include <string>

namespace korva::testing {

// The last line of what a program printed, without its newline.
std::string last_line(const std::string& output);

// The line a stop through the netCDF status check prints: "Error in netCDF: " and the
// library's message for status, cut or blank-padded to 80 characters, after the leading blank
// of every message line.
std::string netcdf_line(int status);

} // namespace korva::testing
