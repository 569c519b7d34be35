/*
 * Turns a netCDF status into a stop: NC_NOERR returns before any text is built, and any other
 * status throws one Stop that joins the context line and the report line with a newline.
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
    return " Error in netCDF: " + text;
}

std::string netcdf_context_line(std::string_view verb, const netcdf_item& item,
                                std::string_view file) {
    std::string line = " Cannot " + std::string(verb);
    // Name and owner count only under a kind: with an empty kind both are left out, even when set.
    if (!item.kind.empty()) {
        line += " the " + std::string(item.kind);
        if (!item.name.empty()) {
            line += " " + std::string(item.name);
        }
        if (!item.owner.empty()) {
            line += " of the variable " + std::string(item.owner);
        }
        line += " of";
    }
    return line + " " + std::string(file);
}

void check_netcdf(int status, std::string_view verb, const netcdf_item& item,
                  std::string_view file) {
    if (status != NC_NOERR) {
        throw Stop(netcdf_context_line(verb, item, file) + "\n" + netcdf_error_line(status));
    }
}

} // namespace korva
