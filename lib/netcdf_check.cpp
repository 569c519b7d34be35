/*
 * Turns failed library statuses into Stop exceptions carrying one fixed-width line.
 */
#include "netcdf_check.hpp"

#include "stop.hpp"

#include <netcdf.h>

namespace korva {

namespace {
constexpr std::size_t message_field = 80;
}

std::string netcdf_error_line(int status) {
    std::string text = nc_strerror(status);
    text.resize(message_field, ' ');
    // The prefix comes on top of the 80 characters.
    return " Error in netCDF: " + text;
}

void check_netcdf(int status) {
    if (status != NC_NOERR) {
        throw Stop(netcdf_error_line(status));
    }
}

} // namespace korva
