#pragma once

#include <functional>

namespace korva {

// The steps of the compute and of the level pipeline, in their order, as a hook is told of
// their ends; the steps of one level repeat for every level. The pipeline's I/O thread reads
// and waits for the compute; the compute thread computes, beside it.
enum class compute_step {
    source_mask_remap,
    donor_search,  // nearest-donor fill only
    level_read,    // I/O
    compute_start, // compute: a level is taken up
    widen,         // compute: the level as doubles
    gradients,     // compute: second-order maps only
    remap,         // compute
    finish,        // compute: normalisation, then masking or the donor fill
    source_mask,   // compute: the last step of a level's compute
    compute_wait,  // I/O: the level's compute has ended
};

// Told of the end of each step, on the thread that did it; empty: nobody is told.
using step_hook = std::function<void(compute_step)>;

} // namespace korva
