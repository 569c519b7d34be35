#pragma once

#include "inprocess_run.hpp"
#include "thread_team.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::bench {

// What the hardware and the netCDF library allow for the work of each phase, measured in the
// same run as the phases.
struct floor_times {
    double weights_read = 0.0; // the library's plain read of every variable of the weights file,
                               // into fresh memory
    double weights_read_backed = 0.0; // the same into memory already backed
    double input_read = 0.0;          // plain reads of the field's bytes, level by level
    double output_definition = 0.0;   // a plain create and write of the destination coordinates
    double writes = 0.0;              // plain writes of the output's bytes: what comes before the
                                      // records in one call, then one call per record
    double flush = 0.0;          // the flush to the disk of the file those writes leave, after them
    double gradients = 0.0;      // one pass reading the level and the mask, writing the gradients
    double normalise_mask = 0.0; // one pass over the arrays of the normalisation and masking

    // The durable I/O floor of the whole run: its reads, its writes and the flush.
    double io() const { return weights_read + input_read + writes + flush; }
    double flushed_writes() const { return writes + flush; }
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

// One pass over arrays of given sizes, from memory, reading every byte of some eight bytes at
// a time and writing every byte of the others, shared by the threads of a team: each reads and
// writes its part of every array.
class streaming_pass {
  public:
    streaming_pass(const std::vector<std::size_t>& read_bytes,
                   const std::vector<std::size_t>& write_bytes);
    // The time of one pass.
    double time(thread_team& team);

  private:
    std::vector<std::vector<std::uint64_t>> reads_, writes_;
};

// The thread counts the kernel and its floor are timed with.
const std::vector<unsigned>& kernel_thread_counts();

// The seconds of the library's plain read of every variable of the netCDF file at path, each in
// one call into fresh memory mapped before the reads (integers as int, floats as float when
// keep_float, else double); backed: memory written once before the reads, so that they find
// it backed.
double whole_variables_read(const std::string& path, bool keep_float, bool backed = false);

// Measures the floors of the run in folder dir, with the sizes its in-process run found; its
// output file holds output_bytes.
floor_times measure_floors(const std::filesystem::path& dir, const run_sizes& sizes,
                           std::uint64_t output_bytes);

} // namespace korva::bench
