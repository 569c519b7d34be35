#pragma once

#include "donor_search.hpp"
#include "gradients.hpp"
#include "input_read.hpp"
#include "level_remap.hpp"
#include "program.hpp"
#include "weights_read.hpp"

#include <cstdint>
#include <vector>

namespace korva {

// The driver's working arrays, allocated once before the output file is defined and reused
// by every level.
struct work_arrays {
    std::vector<double> source_coverage; // the source mask remapped onto the destination
    std::vector<double> result;          // the remapped field of the current level
    std::vector<double> frac_area;       // normalisation divisor
    std::vector<double> source_level;    // one source level widened to double
    gradient_arrays gradients;           // allocated only for second-order maps

    // korva_use_extrap only.
    trig_tables source_trig, destination_trig;
    std::vector<std::int32_t> donors; // per destination cell, -1 for none
};

// Allocates the working arrays of the run, and for korva_use_extrap fills the tables of the
// donor search.
void allocate_work_arrays(work_arrays& work, program which, level_remap how,
                          const weights_file& weights, const input_field& input);

} // namespace korva
