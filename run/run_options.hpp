#pragma once

#include "compute_step.hpp"
#include "progress.hpp"

namespace korva {

struct run_state;

// The steps of a run outside the compute, in their order; the write repeats for every level.
// The compute's steps and the level pipeline's, between them, are compute_steps.
enum class run_phase {
    weights_read,
    input_read,
    work_arrays,
    output_definition, // with the destination coordinates
    record_write,      // of one level, on the I/O thread: the last step of a level
    close,
};

// Told of the end of every step of a run, with the state as it is then; for measuring a run
// from the inside. A run without one is not slowed by the telling. During the level loop the
// I/O thread and the compute thread tell their own steps, possibly at the same time.
class phase_hook {
  public:
    virtual ~phase_hook() = default;
    virtual void ended(run_phase phase, const run_state& state) = 0;
    virtual void ended(compute_step step, const run_state& state) = 0;
};

// How a run reports what it does beside its message lines.
struct run_options {
    progress_target progress; // where long phases show their progress
    phase_hook* hook = nullptr;
};

} // namespace korva
