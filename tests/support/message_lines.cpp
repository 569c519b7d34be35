#include "message_lines.hpp"

#include <netcdf.h>

namespace korva::testing {

std::string last_line(const std::string& output) {
    std::string text = output;
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

std::string netcdf_line(int status) {
    std::string text = nc_strerror(status);
    text.resize(80, ' ');
    return " Error in netCDF: " + text;
}

} // namespace korva::testing
