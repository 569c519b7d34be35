/*
 * Parses bounded whole numbers in two layers: one function turns text into a number or nothing,
 * the other applies it to an environment variable and raises a Stop for bad text, so nothing then
 * means unset or empty.
 */
#include "environment_number.hpp"

#include "stop.hpp"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace korva {

std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t least,
                                          std::uint64_t most) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars reports empty text, a leading sign and overflow as errors, but "12k" gives 12
    // without one, end left at the k; hence the comparison of end.
    if (error != std::errc() || end != text.data() + text.size() || number < least ||
        number > most) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::uint64_t> environment_number(const char* name, std::uint64_t least,
                                                std::uint64_t most) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    const std::string_view value(text);
    const std::optional<std::uint64_t> number = whole_number(value, least, most);
    if (!number) {
        throw Stop(std::string(name) + " must be a whole number from " + std::to_string(least) +
                   " to " + std::to_string(most) + ", not '" + std::string(value) + "'");
    }
    return number;
}

} // namespace korva
