/*
 * Settles the map method of an imported file from its attribute map_method and the option
 * --method. method_named_by turns the attribute into a method value, comparing folded texts, and
 * choose_method weighs that against the option, prints the choice with its origin, or raises Stop
 * when the two conflict or neither gives an answer.
 */
#include "import_method.hpp"

#include "import_options.hpp"
#include "message.hpp"
#include "stop.hpp"
#include "weights_attributes.hpp"

#include <cctype>

namespace korva {

namespace {

std::string word_of(std::int32_t method) {
    return std::string(text_of(method_words, method));
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

// Drops spaces at both ends and lowers the case; spaces inside stay, as do tabs. "  Bilinear
// Remapping " becomes "bilinear remapping".
std::string folded(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    // Text that is empty or all spaces must leave here, since substr throws when it starts at
    // npos.
    if (first == std::string_view::npos) {
        return {};
    }
    std::string lower;
    for (const char c : text.substr(first, text.find_last_not_of(' ') + 1 - first)) {
        // tolower is undefined for negative values, which a plain char beyond ASCII may have,
        // hence the cast.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::optional<std::int32_t> method_named_by(const std::string& attribute) {
    const std::string text = folded(attribute);
    for (const decoded_text& word : method_words) {
        const std::string option(word.text);
        // Accepts the option word, that word with " remapping" after it, or the text of
        // map_method_values, which is folded too because it may hold capitals.
        if (text == option || text == option + " remapping" ||
            text == folded(text_of(map_method_values, word.value))) {
            return word.value;
        }
    }
    return std::nullopt;
}

std::int32_t choose_method(const std::optional<std::string>& attribute,
                           std::optional<std::int32_t> option, bool force, const std::string& path,
                           std::ostream& out) {
    const std::optional<std::int32_t> named =
        attribute ? method_named_by(*attribute) : std::nullopt;
    const std::string from_file =
        attribute ? "the attribute map_method " + quoted(*attribute) : std::string();
    // Without a contradiction the file decides, and --force makes no difference.
    if (named && (!option || *option == *named)) {
        print_line(out, "Map method: ", word_of(*named), ", from ", from_file,
                   option ? " and --method" : "");
        return *named;
    }
    // Here the option is given and differs from the attribute, so reading *option is valid in this
    // block.
    if (named) {
        if (!force) {
            throw Stop("--method " + word_of(*option) + " contradicts " + from_file +
                       " of the weights file " + path + ", which names " + word_of(*named) +
                       ": leave --method out, or add --force to use it");
        }
        print_line(out, "Map method: ", word_of(*option), ", from --method with --force, where ",
                   from_file, " names ", word_of(*named));
        return *option;
    }
    // From here the file names no method, so an option contradicts nothing and needs no --force.
    const std::string why =
        attribute ? from_file + " names none of the four" : "the file has no attribute map_method";
    if (!option) {
        throw Stop("The map method of the weights file " + path + " is not known: " + why +
                   ". Give it with --method conservative, bilinear, bicubic or distwgt");
    }
    print_line(out, "Map method: ", word_of(*option), ", from --method; ", why);
    return *option;
}

} // namespace korva
