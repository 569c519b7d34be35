#pragma once

#include "remap_links.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

// The texts a weights file's global attributes normalization and map_method hold, and what
// each stands for.
struct decoded_text {
    std::string_view text;
    std::int32_t value;
};

inline constexpr std::array<decoded_text, 3> normalization_values{{
    {"destarea", norm_destarea},
    {"fracarea", norm_fracarea},
    {"none", norm_none},
}};

inline constexpr std::array<decoded_text, 4> map_method_values{{
    {"Conservative remapping", map_conservative},
    {"Bilinear remapping", map_bilinear},
    {"Bicubic remapping", map_bicubic},
    {"Distance weighted avg of nearest neighbors", map_distance_weighted},
}};

// The value the table gives the text, which must match one of its texts exactly.
template <std::size_t N>
std::optional<std::int32_t> decode(const std::array<decoded_text, N>& table,
                                   std::string_view text) {
    for (const decoded_text& entry : table) {
        if (text == entry.text) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The text of value in the table, which lists every value of its kind.
template <std::size_t N>
std::string_view text_of(const std::array<decoded_text, N>& table, std::int32_t value) {
    for (const decoded_text& entry : table) {
        if (entry.value == value) {
            return entry.text;
        }
    }
    return {};
}

} // namespace korva
