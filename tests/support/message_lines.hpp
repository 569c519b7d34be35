#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace korva::testing {

// The last line of what a program printed, without its newline.
std::string last_line(const std::string& output);

// The last n lines of what a program printed (all, when it printed fewer), without the final
// newline.
std::string last_lines(const std::string& output, std::size_t n);

// The line a stop through the netCDF status check prints: "Error in netCDF: " and the
// library's message for status, cut or blank-padded to 80 characters, after the leading blank
// of every message line.
std::string netcdf_line(int status);

// The message of the stop that action raises, or "no stop".
std::string stop_message_of(const std::function<void()>& action);

} // namespace korva::testing
