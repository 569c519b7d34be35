/*
 * Turns the end of a run, normal or by exception, into a process exit status, with any closing
 * message on out. run_program wraps main_flow in exit_status_of; prepare_process belongs before it
 * and with_lines_written after it, since the status passes through that last check of standard
 * output.
 */
#include "run.hpp"

#include "main_flow.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"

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

int exit_status_of(const std::function<void()>& flow, std::ostream& out) {
    try {
        flow();
        out.flush();
        return 0;
    } catch (const Stop& stop) {
        write_stop_message(out, stop.message());
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so this handler has to stand before the
        // general one to be reached.
        write_stop_message(out, "Not enough memory to go on");
    } catch (const std::exception& error) {
        write_stop_message(out, std::string("Unexpected failure: ") + error.what());
    } catch (...) {
        write_stop_message(out, "Unexpected failure");
    }
    return 1;
}

void prepare_process() {
    // std::cout writes through the C library's standard output, buffered by line from here on.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    install_signal_handlers();
}

int with_lines_written(int status) {
    std::cout.flush();
    // std::fflush fails for lines still buffered, std::ferror tells of an earlier failed write,
    // and std::cout carries its own error state.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0 || !std::cout) {
        // Standard error is the only place left to say it.
        std::fputs("The lines of the run could not be written on standard output\n", stderr);
        return status == 0 ? 1 : status;
    }
    return status;
}

int run_program(program which, const std::filesystem::path& config_path, std::ostream& out,
                const run_options& options) {
    return exit_status_of([&] { main_flow(which, config_path, out, options); }, out);
}

} // namespace korva
