#pragma once

#include <string>
#include <string_view>

namespace korva {

// What a netCDF call acts on, as the line that names a failed call says it: an item of a file,
// "the <kind> <name>" and, for an attribute of a variable, " of the variable <owner>"; or, with
// an empty kind, the file itself.
struct netcdf_item {
    std::string_view kind = {}; // "attribute", "variable", "dimension", "type of the variable", ...
    std::string_view name = {};
    std::string_view owner = {}; // the variable of an attribute; empty for a global attribute
};

// The one status check of every netCDF call: returns when status is NC_NOERR, otherwise stops
// the run. The stop's message is two lines: what the call was doing (netcdf_context_line), then
// the report line of the status (netcdf_error_line). verb is what the call does ("open",
// "read", "find", "write", ...), file the file as messages name it ("the weights file x.nc").
void check_netcdf(int status, std::string_view verb, const netcdf_item& item,
                  std::string_view file);

// " Cannot <verb> the <kind> <name>[ of the variable <owner>] of <file>", or without an item
// " Cannot <verb> <file>": " Cannot read the attribute normalization of the weights file x.nc",
// " Cannot open the weights file maps/x.nc".
std::string netcdf_context_line(std::string_view verb, const netcdf_item& item,
                                std::string_view file);

// The report line of a failed status: "Error in netCDF: " followed by the library's message for
// the status cut or blank-padded to 80 characters.
std::string netcdf_error_line(int status);

} // namespace korva
