#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace korva::bench {

// The phases of one run, timed in-process by calling the library's steps in the order of the
// programs' main flow.
struct phase_times {
    double weights_read = 0.0;
    double input_read = 0.0;
    double work_arrays = 0.0;
    double output_definition = 0.0; // including the destination coordinates
    double source_mask_remap = 0.0;
    double donor_search = 0.0; // korva_use_extrap only
    double close = 0.0;
    double writes = 0.0; // the writes of all levels and the close
    // One entry per level: the I/O thread's reads, waits for the compute and writes, and the
    // compute thread's steps.
    std::vector<double> level_reads, compute_waits, widen, gradients, remap, normalise_mask,
        level_writes;
};

// The sizes the floors and the payload are computed from.
struct run_sizes {
    std::size_t grid1_size = 0, grid2_size = 0, links = 0, num_wts = 0, levels = 0;
    std::size_t stored_value_bytes = 0; // 4 for a float or integer field, 8 for double
    bool second_order = false;
    std::size_t terms_per_cell = 0; // values per source cell of a second-order level's terms
    // What the run must hold: link arrays, the buffers of the source levels in flight (as
    // read, and as doubles) with the time axis, the grid arrays, the working arrays (one
    // destination level, masks, the source terms, the donors and the donor search's
    // tree).
    double payload_bytes = 0.0;
    double link_bytes = 0.0, level_bytes = 0.0, grid_bytes = 0.0, work_bytes = 0.0;
};

struct inprocess_result {
    phase_times times;
    run_sizes sizes;
    // The remap of one level alone, for each kernel thread count, and a streaming pass over the
    // bytes the remap reads and writes, timed with it by turns.
    std::vector<double> kernel, kernel_floor;
};

// Runs the case of the run folder dir (its korva_use_in, the output written to a scratch file
// there and removed), as korva_use or, when extrapolating, as korva_use_extrap, with the
// compute threads the environment sets. Then times the remap of one level alone, from memory,
// with each of kernel_threads threads.
inprocess_result run_inprocess(const std::filesystem::path& dir, bool extrapolating,
                               const std::vector<unsigned>& kernel_threads);

} // namespace korva::bench
