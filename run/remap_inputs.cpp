/*
 * Turns namelist text into a remap_inputs and prints one back in the same notation. One scanner
 * moves forward through the text and counts lines for the messages: parse_remap_inputs looks for
 * the group, read_group loops over its assignments, and read_assignment stores each value. The
 * values are held as optionals, so a variable left out can be told from one set to false or to an
 * empty text. Errors leave as Stop exceptions. The first group with the right name ends the parse,
 * and nothing after its '/' is looked at.
 */
#include "remap_inputs.hpp"

#include "message.hpp"
#include "stop.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <optional>

namespace korva {

namespace {

constexpr std::string_view group_name = "remap_inputs";

// Group names, variable names and logical words pass through here before they are compared, so
// &REMAP_INPUTS and .TRUE. are accepted. The cast to unsigned char is needed because tolower is
// undefined for negative char values other than EOF.
std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// For "ab  " the last non-blank is at 1, so erase(2) leaves "ab". For an empty or all-blank text
// the search gives npos, and npos + 1 wraps to 0, which erases everything. Tabs are kept.
std::string without_trailing_blanks(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The values of the group as they are assigned; a variable never assigned stays empty.
struct assigned_values {
    std::optional<std::string> remap_wgt, infile, var, outfile;
    std::optional<bool> invertlat, fromregular;
};

// A scanner over namelist text: separators are blanks, tabs, commas and line ends; '!' starts
// a comment that runs to the end of the line, except inside quotes.
class namelist_scanner {
  public:
    // The scanner keeps a view and a reference, not copies, so text and file_name must outlive it.
    namelist_scanner(std::string_view text, const std::string& file_name)
        : text_(text), file_name_(file_name) {}

    // Reports the line the scanner has reached; fail_at is for an error that belongs to an earlier
    // line, such as the start of an unclosed group.
    [[noreturn]] void fail(const std::string& what) const {
        throw Stop(file_name_ + ", line " + std::to_string(line_) + ": " + what);
    }
    [[noreturn]] void fail_at(std::size_t line, const std::string& what) const {
        throw Stop(file_name_ + ", line " + std::to_string(line) + ": " + what);
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // No bounds check: at_end must be false before a call of peek or advance.
    char peek() const { return text_[pos_]; }
    std::size_t line() const { return line_; }

    // The only place where pos_ moves, which is what keeps line_ in step with it. A line end
    // counts once it has been passed.
    void advance() {
        if (text_[pos_] == '\n') {
            ++line_;
        }
        ++pos_;
    }

    // Leaves the line end unread, so the caller steps over it as an ordinary character.
    void skip_comment() {
        while (!at_end() && peek() != '\n') {
            advance();
        }
    }

    // Skips blanks, line ends and comments, and commas when with_commas is true.
    void skip_separators(bool with_commas) {
        while (!at_end()) {
            const char c = peek();
            if (c == '!') {
                skip_comment();
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
                       (with_commas && c == ',')) {
                advance();
            } else {
                return;
            }
        }
    }

    // A name: a letter or underscore, then letters, digits and underscores.
    std::string name() {
        // When the first character cannot belong to a name, the result is empty and the scanner
        // has not moved.
        const std::size_t start = pos_;
        while (!at_end() &&
               (std::isalnum(static_cast<unsigned char>(peek())) != 0 || peek() == '_')) {
            advance();
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // A text in single or double quotes; a doubled quote inside stands for one quote.
    std::string quoted() {
        // The scanner must stand on the opening quote, since that character decides which quote
        // closes the text; the other kind is ordinary inside.
        const char quote = peek();
        const std::size_t start_line = line_;
        advance();
        std::string value;
        while (true) {
            if (at_end() || peek() == '\n') {
                fail_at(start_line, "the quoted text is not closed on its line");
            }
            const char c = peek();
            advance();
            if (c == quote) {
                // The character after a quote decides: 'it''s' gives it's, while a quote followed
                // by anything else, or by the end of the text, closes the value.
                if (!at_end() && peek() == quote) {
                    value += quote;
                    advance();
                } else {
                    return value;
                }
            } else {
                value += c;
            }
        }
    }

    // An unquoted value: everything up to the next separator, '/' or comment.
    std::string bare_word() {
        // The character that ends the word stays unread, so in ".true./" the '/' is still there to
        // close the group. The word may be empty.
        const std::size_t start = pos_;
        while (!at_end()) {
            const char c = peek();
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '/' ||
                c == '!') {
                break;
            }
            advance();
        }
        return std::string(text_.substr(start, pos_ - start));
    }

    // Skips a group that is not ours, up to and including its closing '/'.
    void skip_group() {
        // Quoted texts and comments are passed as a whole, so the '/' in 'a/b' does not end the
        // group. If no closing '/' is found, the scanner is left at the end of the text, and the
        // caller reports that the group was not found.
        while (!at_end()) {
            const char c = peek();
            if (c == '\'' || c == '"') {
                quoted();
            } else if (c == '!') {
                skip_comment();
            } else if (c == '/') {
                advance();
                return;
            } else {
                advance();
            }
        }
    }

  private:
    std::string_view text_;
    const std::string& file_name_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

// Trailing blanks are dropped, so 'sst  ' and 'sst' name the same variable; leading blanks are
// kept.
std::string text_value(namelist_scanner& in, const std::string& name) {
    if (in.at_end() || (in.peek() != '\'' && in.peek() != '"')) {
        in.fail("the value of " + name + " must be a text in quotes");
    }
    return without_trailing_blanks(in.quoted());
}

// A path is handed to the system as a C string, which a NUL byte would end unseen.
std::string path_value(namelist_scanner& in, const std::string& name) {
    std::string value = text_value(in, name);
    if (value.find('\0') != std::string::npos) {
        in.fail("the value of " + name + " holds a NUL byte, which no path can hold");
    }
    return value;
}

// The whole word must match one of the listed forms, whatever its case: "T" is true, "tr" is
// refused. An empty word is refused as well. No return follows fail, which never comes back.
bool logical_value(namelist_scanner& in, const std::string& name) {
    const std::string word = lower(in.bare_word());
    static constexpr std::array<std::string_view, 4> trues = {".true.", ".t.", "t", "true"};
    static constexpr std::array<std::string_view, 4> falses = {".false.", ".f.", "f", "false"};
    for (std::string_view t : trues) {
        if (word == t) {
            return true;
        }
    }
    for (std::string_view f : falses) {
        if (word == f) {
            return false;
        }
    }
    in.fail("the value of " + name + " must be a logical (.true. or .false.), not '" + word + "'");
}

// Reads one "name = value"; read_group has already skipped the separators before it and made sure
// that text is left. That is why peek may be used in the message for an empty name, where nothing
// was consumed.
void read_assignment(namelist_scanner& in, assigned_values& values) {
    const std::string name = lower(in.name());
    if (name.empty()) {
        in.fail(std::string("unexpected character '") + in.peek() + "' in the group &" +
                std::string(group_name));
    }
    // Blanks, line ends and comments may stand around '=', but commas are not skipped: "var = ,"
    // reaches the value reader with the comma and is refused, not taken as a value left out.
    in.skip_separators(false);
    if (in.at_end() || in.peek() != '=') {
        in.fail("'=' expected after " + name);
    }
    in.advance();
    in.skip_separators(false);
    // A variable assigned twice keeps the later value, since each assignment overwrites the
    // optional.
    if (name == "remap_wgt") {
        values.remap_wgt = path_value(in, name);
    } else if (name == "infile") {
        values.infile = path_value(in, name);
    } else if (name == "var") {
        values.var = text_value(in, name);
    } else if (name == "outfile") {
        values.outfile = path_value(in, name);
    } else if (name == "invertlat") {
        values.invertlat = logical_value(in, name);
    } else if (name == "fromregular") {
        values.fromregular = logical_value(in, name);
    } else {
        in.fail("unknown variable " + name + " in the group &" + std::string(group_name));
    }
    // This matters for quoted values: 'a'b is refused here. A logical word already ends at one of
    // these characters or at the end of the text.
    if (!in.at_end()) {
        const char c = in.peek();
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ',' && c != '/' && c != '!') {
            in.fail("unexpected text after the value of " + name);
        }
    }
}

assigned_values read_group(namelist_scanner& in) {
    assigned_values values;
    // Taken just after the group's name was read, so an unclosed group is reported where it begins
    // and not at the end of the file.
    const std::size_t start_line = in.line();
    while (true) {
        in.skip_separators(true);
        if (in.at_end()) {
            in.fail_at(start_line,
                       "the group &" + std::string(group_name) + " is not closed by '/'");
        }
        if (in.peek() == '/') {
            return values;
        }
        read_assignment(in, values);
    }
}

// The message gives no line, since a variable that was never assigned has none.
template <class T>
T required(const std::optional<T>& value, const char* name, const std::string& file_name) {
    if (!value) {
        throw Stop(file_name + ": the group &" + std::string(group_name) + " does not set " + name);
    }
    return *value;
}

// Doubles each single quote, the reverse of what the scanner's quoted does: it's becomes 'it''s'.
std::string quoted_for_echo(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        result += c;
        if (c == '\'') {
            result += c;
        }
    }
    return result + "'";
}

const char* logical_for_echo(bool value) {
    return value ? ".true." : ".false.";
}

} // namespace

remap_inputs parse_remap_inputs(std::string_view text, const std::string& file_name) {
    // A byte-order mark, which some editors write at the start of a UTF-8 text, is no part of
    // the text.
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    if (text.starts_with(byte_order_mark)) {
        text.remove_prefix(byte_order_mark.size());
    }
    namelist_scanner in(text, file_name);
    while (true) {
        in.skip_separators(true);
        if (in.at_end()) {
            throw Stop(file_name + ": no group &" + std::string(group_name) + " found");
        }
        // The rest of the line is dropped, so a '&' after other text does not open a group: "title
        // &remap_inputs" is passed over.
        if (in.peek() != '&') {
            // Text between groups is not part of any group.
            in.skip_comment();
            continue;
        }
        in.advance();
        // The full name is compared, so &remap_inputs2 is skipped as another group.
        if (lower(in.name()) != group_name) {
            in.skip_group();
            continue;
        }
        const assigned_values values = read_group(in);
        remap_inputs inputs;
        // With several variables missing, the first in this order is the one reported. Only
        // invertlat may be left out, and is then false.
        inputs.remap_wgt = required(values.remap_wgt, "remap_wgt", file_name);
        inputs.infile = required(values.infile, "infile", file_name);
        inputs.invertlat = values.invertlat.value_or(false);
        inputs.var = required(values.var, "var", file_name);
        inputs.fromregular = required(values.fromregular, "fromregular", file_name);
        inputs.outfile = required(values.outfile, "outfile", file_name);
        return inputs;
    }
}

file_watch open_run_configuration(const std::filesystem::path& path) {
    file_watch file(path.string(), "run configuration", path.string());
    if (!file.is_open()) {
        throw Stop("Cannot open the run configuration " + path.string() + ": " +
                   std::strerror(file.open_error()));
    }
    return file;
}

remap_inputs read_remap_inputs(const file_watch& file) {
    // A run configuration is a few lines; a file far larger is not one, and is not read into
    // memory.
    constexpr std::size_t largest = std::size_t{1} << 20;
    return parse_remap_inputs(file.contents(largest), file.shown());
}

// The opened file is a temporary that lives just until the read returns, so this form leaves the
// caller no open file to check the output against.
remap_inputs read_remap_inputs(const std::filesystem::path& path) {
    return read_remap_inputs(open_run_configuration(path));
}

// Every variable but the last is followed by a comma, and the notation is one that
// parse_remap_inputs accepts.
void echo_remap_inputs(std::ostream& out, const remap_inputs& inputs) {
    print_line(out, "&", group_name);
    print_line(out, "remap_wgt = ", quoted_for_echo(inputs.remap_wgt), ",");
    print_line(out, "infile = ", quoted_for_echo(inputs.infile), ",");
    print_line(out, "invertlat = ", logical_for_echo(inputs.invertlat), ",");
    print_line(out, "var = ", quoted_for_echo(inputs.var), ",");
    print_line(out, "fromregular = ", logical_for_echo(inputs.fromregular), ",");
    print_line(out, "outfile = ", quoted_for_echo(inputs.outfile));
    print_line(out, "/");
}

} // namespace korva
