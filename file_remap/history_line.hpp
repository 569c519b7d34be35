#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korva {

// The line a remapped file's history gets, newest first:
// "2026-12-21T01:55:14Z: korva_remap --map map.nc in.nc --output out.nc (korva 1.0.0, map map.nc)".

// The time of the line, in seconds since 1970 (UTC): SOURCE_DATE_EPOCH where it is set and not
// empty, so that two runs write the same bytes, else the clock. Stops when SOURCE_DATE_EPOCH
// is not a whole number from 0 to 253402300799, the last second of the year 9999.
std::int64_t history_time();

// The time as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_time_text(std::int64_t seconds);

// The command "korva_remap" with its arguments, joined by blanks; an argument that holds a
// blank, a tab, a line end or a quote, or none at all, in single quotes (a single quote in it
// as '\'').
std::string command_text(std::string_view program, std::span<const std::string> arguments);

// "<time>: <command> (korva <version>, map <map>)".
std::string history_line(std::int64_t seconds, const std::string& command, std::string_view version,
                         const std::string& map);

// The history of a file whose history was old (none: it had none): line, then the old lines.
std::string history_with(const std::string& line, const std::optional<std::string>& old);

} // namespace korva
