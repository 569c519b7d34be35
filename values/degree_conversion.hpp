#pragma once

namespace korva {

// The value of pi in every conversion between degrees and radians: exactly 3.14159265359, not
// pi to full double precision.
inline constexpr double pi = 3.14159265359;

// Degrees to radians as the weights readers multiply: pi / 180 with that pi, the double
// nearest to the quotient, which differs in its last digits from the quotient with pi to full
// precision.
inline constexpr double degrees_to_radians = pi / 180.0;
static_assert(degrees_to_radians == 0.017453292519944444);

// Radians to degrees as the output gives the cell centres: times 180, then divided by pi, each
// operation rounded on its own.
inline double radians_to_degrees(double radians) {
    return radians * 180.0 / pi;
}

} // namespace korva
