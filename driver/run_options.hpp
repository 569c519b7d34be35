#pragma once

#include "progress.hpp"

namespace korva {

struct run_state;

// The steps of a run, in their order; the steps of one level repeat for every level.
enum class run_phase {
    weights_read,
    input_read,
    work_arrays,
    output_definition, // with the destination coordinates
    source_mask_remap,
    donor_search, // korva_use_extrap only
    level_read,   // the steps of one level, from here
    time_write,
    widen,     // the level as doubles
    gradients, // second-order maps only
    remap,
    finish, // normalisation, then masking or the donor fill
    source_mask,
    input_write,
    field_write, // the last step of a level
    close,
};

// Told of the end of every step of a run, with the state as it is then; for measuring a run
// from the inside. A run without one is not slowed by the telling.
class phase_hook {
  public:
    virtual ~phase_hook() = default;
    virtual void ended(run_phase phase, const run_state& state) = 0;
};

// How a run reports what it does beside its message lines.
struct run_options {
    progress_target progress; // where long phases show their progress
    phase_hook* hook = nullptr;
};

} // namespace korva
