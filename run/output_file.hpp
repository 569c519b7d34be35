#pragma once

#include "atomic_output.hpp"
#include "file_checks.hpp"
#include "input_read.hpp"
#include "netcdf_file.hpp"
#include "remap_inputs.hpp"
#include "weights_file.hpp"

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace korva {

// The output file and the ids of its variables, kept for the writes of every level. The file
// is written under a temporary name and put in place by close_output only: a stop closes it
// through its handle and removes it, and leaves a file already at outfile as it was.
struct output_file {
    atomic_output staging; // declared first, so that it goes after the handle has closed
    netcdf_file file;
    int time_id = -1;
    int latitude_id = -1;
    int longitude_id = -1;
    int input_id = -1;
    int var_id = -1;
    std::string var;            // the remapped variable's name
    bool input_has_iny = false; // input is (time, iny, inx), else (time, inx)
};

// What the definition needs from the run configuration and the weights file.
struct output_request {
    std::string outfile;          // path of the file to create (replaced if it exists)
    std::string var;              // name of the remapped variable
    std::string weights_title;    // the weights file's title
    bool announce = true;         // print "output file defined" when the definition is done
    std::vector<read_file> reads; // the files the run reads, which the output must never replace
};

// The request of a run of program which with the configuration config, which reads reads.
output_request make_output_request(const remap_inputs& config, const std::string& weights_title,
                                   bool announce, std::vector<read_file> reads);

// Creates and defines the output file, copies the attributes of the input variable from the
// input's file, which stays open for the levels, leaves definition mode, and writes the
// destination cell centres in degrees. An attribute of a type the classic output lacks is
// written in a classic type that holds its values exactly, or left out with a line on out. The file
// is written without fill values: every value of every record is written by the level loop. Stops
// before anything is created when the destination grid's rank is neither 1 nor 2, when an extent
// that becomes a dimension of the file (x, y, inx) is 0, or when outfile names what the output may
// not replace (see atomic_output).
output_file define_output(const output_request& request, const weights_file& weights,
                          const input_field& input, std::ostream& out);

// Per-level writes; level is 0-based and is the record index. The writes of a record are
// made in the order its variables have in the file: time, input, then the data variable.
void write_time(const output_file& file, std::size_t level, double value);
void write_input(const output_file& file, std::size_t level, const grid_description& source,
                 std::span<const double> source_level);
void write_field(const output_file& file, std::size_t level, const grid_description& destination,
                 std::span<const double> result);

// Closes the output file and puts it in place at outfile.
void close_output(output_file& file);

} // namespace korva
