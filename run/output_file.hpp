#pragma once

#include "atomic_output.hpp"
#include "classic_records.hpp"
#include "file_checks.hpp"
#include "input_read.hpp"
#include "netcdf_file.hpp"
#include "remap_inputs.hpp"
#include "weights_file.hpp"
#include "work_share.hpp"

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
    atomic_output staging;   // declared first, so that it goes after the handle has closed
    netcdf_file file;        // while the file is defined; closed once the coordinates are written
    classic_records records; // the levels' records, written by the program itself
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
// input's file, which stays open for the levels, leaves definition mode, writes the
// destination cell centres in degrees, and has the library close the file, which the records
// are then written to. An attribute of a type the classic output lacks is
// written in a classic type that holds its values exactly, or left out with a line on out. The file
// is written without fill values: every value of every record is written by the level loop. Stops
// before anything is created when the destination grid's rank is neither 1 nor 2, when an extent
// that becomes a dimension of the file (x, y, inx) is 0, or when outfile names what the output may
// not replace (see atomic_output).
output_file define_output(const output_request& request, const weights_file& weights,
                          const input_field& input, std::ostream& out);

// Puts share of the values of the record of level into the file's byte order at their places
// in the record: the cells of the share of source_level (the variable input) and of result
// (the data variable). Every share of a record must be put before the record is written; they
// may be put on several threads at once.
void stage_record(output_file& file, std::size_t level, const grid_description& source,
                  std::span<const double> source_level, const grid_description& destination,
                  std::span<const double> result, work_share share);

// Writes the record of level, with its time value, once every share of it is staged, and the
// records before it are written.
void write_record(output_file& file, std::size_t level, double time);

// Gives the header the number of records written and puts the file in place at outfile.
void close_output(output_file& file);

} // namespace korva
