#pragma once

#include <string>

namespace korva {

// The one status check of every netCDF call: returns when status is NC_NOERR, otherwise stops
// the run. The stop's message is the report line, "Error in netCDF: " followed by the
// library's message for the status cut or blank-padded to 80 characters.
void check_netcdf(int status);

// The report line of a failed status, as check_netcdf writes it.
std::string netcdf_error_line(int status);

} // namespace korva
