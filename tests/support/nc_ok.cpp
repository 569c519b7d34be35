/*
 * Turns a netCDF status into an exception, so callers need no error branches.
 */
#include "nc_ok.hpp"

#include <netcdf.h>

#include <stdexcept>

namespace korva::testing {

void nc_ok(int status, const std::string& what) {
    if (status != NC_NOERR) {
        throw std::runtime_error(what + ": " + nc_strerror(status));
    }
}

} // namespace korva::testing
