#pragma once

#include "atomic_output.hpp"
#include "file_plan.hpp"
#include "file_schema.hpp"

#include <optional>
#include <string>

namespace korva {

// What the output that plan describes, of the input whose schema is schema and which messages
// call file ("the input file in.nc"), holds that format does not, decided from the plan alone:
// a type the format lacks (of a variable or of a copied attribute), a second unlimited
// dimension or one that is not a variable's first (classic model), a variable larger than the
// format's offsets or sizes take (classic and 64bit-offset). The text of the first such item,
// or none.
//
// The sizes are those the library checks when it ends the definition: in classic a variable
// takes at most 2^31 - 4 bytes (a record variable a record), in 64bit-offset 2^32 - 4, except
// the last fixed variable of a file without record variables and the last record variable; in
// classic every variable's data starts before 2^31 bytes, counted from the end of the header.
std::optional<std::string> what_the_format_lacks(const file_schema& schema, const file_plan& plan,
                                                 output_format format, const std::string& file);

// Stops, before anything of the output is created, where the format cannot hold the output
// (what_the_format_lacks), naming the first of the larger formats that does.
void refuse_what_the_format_lacks(const file_schema& schema, const file_plan& plan,
                                  output_format format, const std::string& file);

} // namespace korva
