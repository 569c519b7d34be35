#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korva {

// What the entry of every program shares: its arguments, --help and --version, usage errors,
// the start of its process and the exit status of its flow.

// What a program says about itself on its command line.
struct program_texts {
    std::string_view name;      // e.g. "korva_use"
    std::string_view arguments; // the usage line after the name
    std::string_view about;     // the lines that follow the usage line on --help
};

// The exit status after a command line that the program does not accept.
inline constexpr int usage_error_status = 2;

// The version of korva, as --version prints it.
std::string_view korva_version();

// The arguments that main received after the program's name.
std::vector<std::string_view> arguments_of(int argc, char** argv);

// The line "Usage: <name> <arguments>".
std::string usage_line(const program_texts& texts);

// Answers a command line that is --help or --version alone: writes the help (the usage line,
// the lines about the program, where its documentation is) or the line "<name> <version>" on
// out and returns 0. Any other command line: std::nullopt, with nothing written.
std::optional<int> answer_help_or_version(const program_texts& texts,
                                          std::span<const std::string_view> args,
                                          std::ostream& out);

// Writes "<name>: <problem>" and the usage line on out; returns usage_error_status.
int usage_error(const program_texts& texts, std::string_view problem, std::ostream& out);

// The parsing of options: a problem of the command line, thrown by the parsing with the text
// that usage_error writes.
struct usage_problem {
    std::string text;
};

// The options parse makes of args, or the exit status when the command line has been answered
// already: 0 after --help or --version alone, usage_error_status after a usage_problem that
// parse throws, the problem and the usage line written on out.
template <class Options>
std::variant<Options, int>
options_or_status(const program_texts& texts, std::span<const std::string_view> args,
                  std::ostream& out, Options (*parse)(std::span<const std::string_view>)) {
    if (const std::optional<int> answered = answer_help_or_version(texts, args, out)) {
        return *answered;
    }
    try {
        return parse(args);
    } catch (const usage_problem& problem) {
        return usage_error(texts, problem.text, out);
    }
}

// An option and its value.
struct option_value {
    std::string_view name;
    std::string_view value;
};

// Splits the option at args[i] into its name and its value, taken after "=" or from the next
// argument, which i then moves past.
option_value option_with_value(std::span<const std::string_view> args, std::size_t& i);

// Sets target to the value of the option name, given once only.
template <class T>
void set_once(std::optional<T>& target, T value, std::string_view name) {
    if (target) {
        throw usage_problem{std::string(name) + " is given twice"};
    }
    target = std::move(value);
}

// Sets a switch, given once only.
void set_switch(bool& target, std::string_view name);

// Runs flow and turns its end into the process exit status: 0 after a normal end, 1 after a
// stop, whose message (if any) is written as the last line on out, after the lines it explains
// itself with. No exception leaves this function.
int exit_status_of(const std::function<void()>& flow, std::ostream& out);

// The start of a program's process: every line on standard output is written out as soon as
// it ends (a crash loses none), and the handlers of the signals that end a run are installed
// (signal_cleanup.hpp).
void prepare_process();

// The end of a program's process that ended with status: when standard output could not take
// every line (a full disk), says so on standard error and returns 1 in place of 0; otherwise
// returns status.
int with_lines_written(int status);

} // namespace korva
