#pragma once

#include "program.hpp"
#include "run_options.hpp"
#include "run_state.hpp"
#include "thread_team.hpp"

namespace korva {

// Reads, remaps, finishes and writes every level of the input field, in order. For each
// level: the input file is checked to be as long as when it was opened and the level is read;
// the time value is written; the level, as doubles, is remapped (with its gradients for a
// second-order map); the result is normalised, then masked (korva_use) or filled from the
// donors (korva_use_extrap); the source level is masked at inactive cells and written as the
// level's input record; the result is written. The source mask must have been remapped, and
// the donors found, before, with the same team, which shares the compute of each level out.
void remap_levels(program which, run_state& state, const run_options& options, thread_team& team);

} // namespace korva
