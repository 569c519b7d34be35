#pragma once

#include "fill_rule.hpp"

namespace korva {

// The two programs of the run.
enum class program {
    korva_use,        // remap, normalise, and mark unreached cells missing
    korva_use_extrap, // the same, filling those cells from the nearest valid source cell
};

// What the program gives the destination cells that lack data.
inline fill_rule fill_of(program which) {
    return which == program::korva_use_extrap ? fill_rule::nearest_donor : fill_rule::missing_value;
}

} // namespace korva
