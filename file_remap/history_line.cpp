/*
 * Composes the history text of a remapped file from a time, the command, the version and the map,
 * and puts it before the older history. The functions share no state; the caller passes the
 * results of one to the next.
 */
#include "history_line.hpp"

#include "environment_number.hpp"

#include <ctime>

namespace korva {

namespace {

// The last second of the year 9999, the last a four-digit year holds.
constexpr std::int64_t last_second = 253402300799;

bool needs_quotes(std::string_view argument) {
    // An empty argument is quoted as well, or it would vanish between the blanks.
    return argument.empty() || argument.find_first_of(" \t\n'\"") != std::string_view::npos;
}

} // namespace

std::int64_t history_time() {
    const std::optional<std::uint64_t> epoch =
        environment_number("SOURCE_DATE_EPOCH", 0, last_second);
    // The limit given above keeps the value well inside the signed type.
    return epoch ? static_cast<std::int64_t>(*epoch)
                 : static_cast<std::int64_t>(std::time(nullptr));
}

std::string utc_time_text(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    // Up to the year 9999 the text takes 20 characters and a null.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string command_text(std::string_view program, std::span<const std::string> arguments) {
    std::string command(program);
    for (const std::string& argument : arguments) {
        command += ' ';
        if (!needs_quotes(argument)) {
            command += argument;
            continue;
        }
        command += '\'';
        for (const char c : argument) {
            // A shell's single quotes cannot contain one, so they are closed, an escaped quote is
            // added and they are reopened: it's becomes 'it'\''s'.
            command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        command += '\'';
    }
    return command;
}

std::string history_line(std::int64_t seconds, const std::string& command, std::string_view version,
                         const std::string& map) {
    return utc_time_text(seconds) + ": " + command + " (korva " + std::string(version) + ", map " +
           map + ")";
}

std::string history_with(const std::string& line, const std::optional<std::string>& old) {
    return old ? line + "\n" + *old : line;
}

} // namespace korva
