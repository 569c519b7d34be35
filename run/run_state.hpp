#pragma once

#include "file_watch.hpp"
#include "input_levels.hpp"
#include "input_read.hpp"
#include "level_buffers.hpp"
#include "level_remap.hpp"
#include "output_file.hpp"
#include "remap_inputs.hpp"
#include "weights_file.hpp"
#include "work_arrays.hpp"

namespace korva {

// Everything one run holds, owned by the main flow from the configuration to the close.
struct run_state {
    // The run configuration, held open so that the output can be checked against it.
    file_watch config_watch;
    remap_inputs config;
    weights_file weights;
    level_remap how = level_remap::first_order;
    input_field input;
    work_arrays work;
    input_levels source_levels; // the levels of the input as they are read
    level_buffers levels;       // the levels in flight as doubles, and the result being written
    output_file output;
};

} // namespace korva
