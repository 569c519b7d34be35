#pragma once

#include "file_watch.hpp"
#include "input_read.hpp"
#include "level_remap.hpp"
#include "output_file.hpp"
#include "remap_inputs.hpp"
#include "weights_read.hpp"
#include "work_arrays.hpp"

namespace korva {

// Everything one run holds, owned by the main flow from the configuration to the close.
struct run_state {
    // The files the run reads, held open beside the library's handles for the checks of what
    // they are and of their length.
    file_watch config_watch;
    file_watch weights_watch;
    file_watch input_watch;
    remap_inputs config;
    weights_file weights;
    level_remap how = level_remap::first_order;
    input_field input;
    work_arrays work;
    output_file output;
};

} // namespace korva
