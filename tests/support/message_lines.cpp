/*
 * Cuts the tail from printed output by searching backwards for newlines, and supplies stop
 * messages to compare it with, built from a netCDF status or caught from an action.
 */
#include "message_lines.hpp"

#include "stop.hpp"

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

std::string last_lines(const std::string& output, std::size_t n) {
    std::string text = output;
    if (text.ends_with('\n')) {
        text.pop_back();
    }
    std::size_t start = text.size();
    // Each round moves start back to the previous newline: "a\nb\nc\n" with n = 2 takes start from
    // 5 to 3 to 1 and returns "b\nc".
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t newline = start == 0 ? std::string::npos : text.rfind('\n', start - 1);
        if (newline == std::string::npos) {
            return text;
        }
        start = newline;
    }
    return text.substr(start + 1);
}

std::string netcdf_line(int status) {
    std::string text = nc_strerror(status);
    text.resize(80, ' ');
    return " Error in netCDF: " + text;
}

std::string stop_message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Stop& stop) {
        return stop.message();
    }
    return "no stop";
}

} // namespace korva::testing
