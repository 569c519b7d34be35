#pragma once

namespace korva {

// What the compute of every level gives the destination cells that lack data (see lacks_data):
// the missing value (korva_use), or the value of the nearest valid source cell
// (korva_use_extrap).
enum class fill_rule {
    missing_value,
    nearest_donor,
};

} // namespace korva
