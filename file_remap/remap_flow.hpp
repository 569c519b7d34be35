#pragma once

#include "progress.hpp"
#include "remap_options.hpp"

#include <ostream>
#include <span>
#include <string_view>

namespace korva {

// korva_remap from its command line args, every message line written on out, the progress of
// each file shown on progress; returns the exit status: 0 after a normal end or --help and
// --version, 1 after a stop, usage_error_status after a command line it does not accept (also
// where --variables names what a file does not remap). No exception leaves this function.
int run_remap(std::span<const std::string_view> args, std::ostream& out, progress_target progress);

// The whole run of korva_remap for options, file after file or --jobs files at once. One job
// without --keep-going: a stop raises Stop, a --variables name that a file does not remap
// usage_problem, at the first file where they happen, the outputs before it left as written.
// Otherwise every file's stop is written on out, and the exit status of the files returned:
// 0, 1 after a stop, 2 after a --variables name that a file does not remap. Each output is put
// in place once it is written, and nothing is left of one that stops.
int remap_files(const remap_options& options, std::ostream& out, progress_target progress);

} // namespace korva
