#pragma once

#include "command_line.hpp"
#include "weights_attributes.hpp"
#include "weights_conventions.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace korva {

// The words of the option --method, and the map methods they stand for.
inline constexpr std::array<decoded_text, 4> method_words{{
    {"conservative", map_conservative},
    {"bilinear", map_bilinear},
    {"bicubic", map_bicubic},
    {"distwgt", map_distance_weighted},
}};

// What the command line of korva_import asks for.
struct import_options {
    std::string in;  // the weights file to read
    std::string out; // the weights file to write
    const convention_names* convention = &korva_names;
    std::optional<std::int32_t> method;        // a map_method value
    std::optional<std::int32_t> normalization; // a normalization value
    std::optional<std::string> title;
    bool force = false; // use the options even where the file contradicts them
};

extern const program_texts korva_import_texts;

// The words of a table, for a message: "a, b or c".
template <std::size_t N>
std::string words_of(const std::array<decoded_text, N>& table) {
    std::string words;
    for (std::size_t i = 0; i < N; ++i) {
        words += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + std::string(table[i].text);
    }
    return words;
}

// The value the table gives the option's word; another word is a usage problem that says which
// words the option takes.
template <std::size_t N>
std::int32_t decode_option(const option_value& option, const std::array<decoded_text, N>& table) {
    if (const std::optional<std::int32_t> value = decode(table, option.value)) {
        return *value;
    }
    throw usage_problem{std::string(option.name) + " must be " + words_of(table) + ", not '" +
                        std::string(option.value) + "'"};
}

// The options of the command line args, or the exit status when the command line has been
// answered already: 0 after --help or --version alone, usage_error_status after a command
// line that korva_import does not accept, the problem and the usage line written on out.
// Options take their value as the next argument or after "=".
std::variant<import_options, int> parse_import_options(std::span<const std::string_view> args,
                                                       std::ostream& out);

} // namespace korva
