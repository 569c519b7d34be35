#pragma once

#include "byte_reader.hpp"
#include "nc_model.hpp"

namespace korva::fuzz {

// Changes the model by edits read from the bytes until they are used up: dimension lengths
// (small, large, or beyond the 32-bit counts) and names, variable types, shapes, names and
// values (NaN, infinities, extremes, addresses out of range), attributes of any type and
// value, the file format, and a cut of the written file. Names are taken from those of the
// model and from the names the readers look for, so that edits hit the items read.
void mutate(nc_model& model, byte_reader& in);

} // namespace korva::fuzz
