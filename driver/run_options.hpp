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
    // The steps of one level, from here. The I/O thread reads, writes and waits for the
    // compute; the compute thread computes, beside it.
    level_read,    // I/O
    time_write,    // I/O
    compute_start, // compute: a level is taken up
    widen,         // compute: the level as doubles
    gradients,     // compute: second-order maps only
    remap,         // compute
    finish,        // compute: normalisation, then masking or the donor fill
    source_mask,   // compute: the last step of a level's compute
    compute_wait,  // I/O: the level's compute has ended
    input_write,   // I/O
    field_write,   // I/O: the last step of a level
    close,
};

// Told of the end of every step of a run, with the state as it is then; for measuring a run
// from the inside. A run without one is not slowed by the telling. During the level loop the
// I/O thread and the compute thread tell their own steps, possibly at the same time.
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
