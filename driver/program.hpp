#pragma once

namespace korva {

// The two programs built from the driver.
enum class program {
    korva_use,        // remap, normalise, and mark unreached cells missing
    korva_use_extrap, // the same, filling those cells from the nearest valid source cell
};

} // namespace korva
