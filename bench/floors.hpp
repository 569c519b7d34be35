#pragma once

#include "inprocess_run.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::bench {

// What the hardware and the netCDF library allow for the work of each phase, measured in the
// same run as the phases.
struct floor_times {
    double weights_read = 0.0; // the library's plain read of every variable of the weights file
    double input_read = 0.0;   // the same for the time axis, and for the field level by level
    double output_definition = 0.0; // a plain create and write of the destination coordinates
    double writes = 0.0;      // a plain write of the records of all levels, one call per variable
                              // and level, and the close
    double flush = 0.0;       // the flush to the disk of the file those writes leave, after them
    double link_stream = 0.0; // one streaming pass over the link arrays
    double gradients = 0.0;   // one pass reading the level and the mask, writing the gradients
    double normalise_mask = 0.0; // one pass over the arrays of the normalisation and masking

    // What the whole run cannot go below: its reads and its writes.
    double io() const { return weights_read + input_read + writes; }
    // The writes, and the same with the output flushed to the disk, as the programs do before
    // they put it in place.
    double flushed_writes() const { return writes + flush; }
    double io_flushed() const { return io() + flush; }
};

// A buffer larger than the last-level cache: writing it before a pass leaves none of the
// pass's arrays in the cache, as the phases find their arrays after the other work of a level.
// Held only while a measurement lasts, so that the programs the benchmark starts do not count
// it among their memory.
class cache_flusher {
  public:
    cache_flusher();
    void flush();

  private:
    std::vector<std::uint64_t> buffer_;
    std::uint64_t round_ = 0;
};

// The seconds of the library's plain read of every variable of the netCDF file at path, each in
// one call into a fresh buffer (integers as int, floats as float when keep_float, else double).
double whole_variables_read(const std::string& path, bool keep_float);

// Measures the floors of the run in folder dir, with the sizes its in-process run found.
floor_times measure_floors(const std::filesystem::path& dir, const run_sizes& sizes);

} // namespace korva::bench
