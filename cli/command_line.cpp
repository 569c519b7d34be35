/*
 * Carries a program from its arguments to its exit status. Parsing reports a bad command line by
 * throwing usage_problem, which options_or_status turns into usage_error's text and status. The
 * program's work runs inside exit_status_of, which maps exceptions to 1, and with_lines_written
 * has the last word on the status once all output is done.
 */
#include "command_line.hpp"

#include "signal_cleanup.hpp"
#include "stop.hpp"
#include "version.hpp"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

namespace korva {

namespace {

void write_stop_message(std::ostream& out, const std::string& message) {
    if (!message.empty()) {
        out << message << '\n';
    }
    out.flush();
}

} // namespace

std::string_view korva_version() {
    return version;
}

// The views point into argv and copy nothing, so they are valid only as long as its strings are.
std::vector<std::string_view> arguments_of(int argc, char** argv) {
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    return args;
}

std::string usage_line(const program_texts& texts) {
    return "Usage: " + std::string(texts.name) + " " + std::string(texts.arguments);
}

std::optional<int> answer_help_or_version(const program_texts& texts,
                                          std::span<const std::string_view> args,
                                          std::ostream& out) {
    // With a second argument, --help and --version are left to the program's own parsing.
    if (args.size() != 1) {
        return std::nullopt;
    }
    if (args[0] == "--help") {
        out << usage_line(texts) << '\n'
            << texts.about << "Documentation: README.md, installed as " << installed_docs
            << "/README.md under the install prefix.\n";
        return 0;
    }
    if (args[0] == "--version") {
        out << texts.name << ' ' << version << '\n';
        return 0;
    }
    return std::nullopt;
}

int usage_error(const program_texts& texts, std::string_view problem, std::ostream& out) {
    out << texts.name << ": " << problem << '\n' << usage_line(texts) << '\n';
    out.flush();
    return usage_error_status;
}

option_value option_with_value(std::span<const std::string_view> args, std::size_t& i) {
    const std::string_view arg = args[i];
    // Only the first "=" splits: "--a=b=c" gives "--a" and "b=c", and "--a=" gives an empty value.
    const std::size_t equals = arg.find('=');
    if (equals != std::string_view::npos) {
        return {arg.substr(0, equals), arg.substr(equals + 1)};
    }
    if (i + 1 == args.size()) {
        throw usage_problem{std::string(arg) + " needs a value"};
    }
    // i is left on the value, so a caller's loop that then increments it reaches the next option.
    // The value is taken even when it begins with "--".
    return {arg, args[++i]};
}

void set_switch(bool& target, std::string_view name) {
    // The switch itself records that it was given, so it must start false.
    if (target) {
        throw usage_problem{std::string(name) + " is given twice"};
    }
    target = true;
}

int exit_status_of(const std::function<void()>& flow, std::ostream& out) {
    // std::bad_alloc derives from std::exception, so its handler has to come first to be reached.
    try {
        flow();
        out.flush();
        return 0;
    } catch (const Stop& stop) {
        out << stop.lines();
        write_stop_message(out, stop.message());
    } catch (const std::bad_alloc&) {
        write_stop_message(out, "Not enough memory to go on");
    } catch (const std::exception& error) {
        write_stop_message(out, std::string("Unexpected failure: ") + error.what());
    } catch (...) {
        write_stop_message(out, "Unexpected failure");
    }
    return 1;
}

// Call this before anything is written: setvbuf must precede any other operation on the stream.
void prepare_process() {
    // std::cout writes through the C library's standard output, buffered by line from here on.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    install_signal_handlers();
}

int with_lines_written(int status) {
    // std::cout is flushed first, as its characters pass through stdout. The error flags of both
    // streams persist, so a write that failed earlier in the run is noticed here too.
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
        // Standard error is the only place left to say it.
        std::fputs("The lines of the run could not be written on standard output\n", stderr);
        // A status that already tells of a failure is kept: 2 stays 2, and only 0 becomes 1.
        return status == 0 ? 1 : status;
    }
    return status;
}

} // namespace korva
