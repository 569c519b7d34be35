#pragma once

#include "import_options.hpp"

#include <ostream>
#include <span>
#include <string_view>

namespace korva {

// korva_import from its command line args, every line written on out; returns the exit
// status: 0 after a normal end or --help and --version, 1 after a stop, usage_error_status
// after a command line it does not accept.
int run_import(std::span<const std::string_view> args, std::ostream& out);

// Reads the weights file options.in in either layout, decides its map method and
// normalisation, checks it as korva_use would, reports on it and writes it to options.out in
// the chosen convention. A fatal condition raises Stop; a stop while the output file is being
// written removes it.
void import_weights(const import_options& options, std::ostream& out);

} // namespace korva
