#pragma once

#include "program.hpp"
#include "run_options.hpp"

#include <filesystem>
#include <functional>
#include <ostream>

namespace korva {

// Runs one program from the configuration file at config_path, writing every message line on
// out; options say where progress is shown and who is told of each phase. Returns the process exit
// status: 0 after a normal end, 1 after a stop, whose message (if any) is written as the last line.
// No exception leaves this function.
int run_program(program which, const std::filesystem::path& config_path, std::ostream& out,
                const run_options& options = {});

// Runs flow and turns its end into the process exit status: 0 after a normal end, 1 after a
// stop, whose message (if any) is written as the last line on out. No exception leaves this
// function.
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
