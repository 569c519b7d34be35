#pragma once

#include "file_watch.hpp"

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace korva {

// The run configuration: the namelist group remap_inputs of the file korva_use_in.
struct remap_inputs {
    std::string remap_wgt;    // path of the weights file
    std::string infile;       // path of the input data file
    bool invertlat = false;   // reverse the latitude rows of the input field
    std::string var;          // variable to remap, and its name in the output
    bool fromregular = false; // the source grid is a regular longitude-latitude grid
    std::string outfile;      // path of the output file, replaced if it exists
};

// Opens the configuration file at path, kept open while the run goes on so that the output can
// be checked against it. Stops with a message naming the file when it cannot be opened or is
// not a regular file.
file_watch open_run_configuration(const std::filesystem::path& path);

// Reads the group remap_inputs from the configuration file, opened by open_run_configuration,
// or at path. Stops with a message naming the file (and the line, where there is one) when
// the file cannot be read, holds more than 1 MiB (before reading it), holds no such group, or
// the group is malformed or incomplete.
remap_inputs read_remap_inputs(const file_watch& file);
remap_inputs read_remap_inputs(const std::filesystem::path& path);

// Parses the text of a configuration file; file_name is used in messages. A UTF-8 byte-order
// mark at the start is skipped; a path value that holds a NUL byte is refused.
remap_inputs parse_remap_inputs(std::string_view text, const std::string& file_name);

// Writes the group back in namelist notation, one variable a line.
void echo_remap_inputs(std::ostream& out, const remap_inputs& inputs);

} // namespace korva
