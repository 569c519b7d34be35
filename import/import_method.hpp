#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace korva {

// text in lower case, without blanks at either end: how an attribute's text is compared with
// the words of the options.
std::string folded(std::string_view text);

// The map method a weights file's attribute map_method names clearly: ignoring letter case
// and blanks at either end, the word of --method ("conservative", "bilinear", "bicubic",
// "distwgt"), that word followed by " remapping", or the text the package's convention uses
// for it. std::nullopt for any other text.
std::optional<std::int32_t> method_named_by(const std::string& attribute);

// The map method of an import: the one the attribute names clearly, else the one given by
// --method (option). Where both are there and differ, option is used only with force; without
// it the run stops. Where neither is, the run stops asking for --method. Reports the choice
// and where it comes from on out. path names the weights file in messages.
std::int32_t choose_method(const std::optional<std::string>& attribute,
                           std::optional<std::int32_t> option, bool force, const std::string& path,
                           std::ostream& out);

} // namespace korva
