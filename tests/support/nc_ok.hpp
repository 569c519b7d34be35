#pragma once

#include <string>

namespace korva::testing {

// Returns when status is NC_NOERR; otherwise throws std::runtime_error naming what failed and
// the library's message. For the netCDF calls of the tests' own readers and writers.
void nc_ok(int status, const std::string& what);

} // namespace korva::testing
