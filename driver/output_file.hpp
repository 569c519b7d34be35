#pragma once

#include "grids.hpp"
#include "read_input_file.hpp"

#include <cstddef>
#include <ostream>
#include <span>
#include <string>

namespace korva {

// The output file and the ids of its variables, kept for the writes of every level. The ids
// are plain values: a stop leaves the file as far as it was written.
struct output_file {
    int nc_file_id = -1;
    int time_id = -1;
    int latitude_id = -1;
    int longitude_id = -1;
    int input_id = -1;
    int var_id = -1;
    bool input_has_iny = false; // input is (time, iny, inx), else (time, inx)
};

// What the definition needs from the run configuration.
struct output_request {
    std::string outfile;       // path of the file to create (replaced if it exists)
    std::string var;           // name of the remapped variable
    std::string weights_title; // the weights file's title
    bool announce = true;      // print "output file defined" when the definition is done
    // The run's own inputs, which the output must never replace.
    std::string infile;    // path of the input data file
    std::string remap_wgt; // path of the weights file
};

// Creates and defines the output file, copies the attributes of the still-open input file and
// closes it, leaves definition mode, and writes the destination cell centres in degrees.
// Stops before anything is created when the destination grid's rank is neither 1 nor 2, when
// an extent that becomes a dimension of the file (x, y, inx) is 0, or when outfile is the
// input data file or the weights file itself.
void define_output(output_file& file, const output_request& request, const grids& grid,
                   const read_input_file& input, std::ostream& out);

// Per-level writes; level is 0-based and is the record index.
void write_time(const output_file& file, std::size_t level, double value);
void write_field(const output_file& file, std::size_t level, const grids& grid,
                 std::span<const double> grid2_tmp);
void write_input(const output_file& file, std::size_t level, const grids& grid,
                 std::span<const double> source_level);

void close_output(output_file& file);

// Has the library write out the values and the record count it still buffers, leaving the
// file open; for a stop after the definition, so that the file holds what was written. The
// status is not checked: a failure here must not replace the stop that ends the run.
void flush_output(const output_file& file);

} // namespace korva
