#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korva {

// The whole number text writes in decimal digits alone, when it is one from least to most.
std::optional<std::uint64_t> whole_number(std::string_view text, std::uint64_t least,
                                          std::uint64_t most);

// The whole number that the environment variable name holds, from least to most; none when it
// is not set or set empty (as a shell's NAME= leaves it). Stops with "NAME must be a whole number
// from least to most, not 'text'" for any other text.
std::optional<std::uint64_t> environment_number(const char* name, std::uint64_t least,
                                                std::uint64_t most);

} // namespace korva
