#pragma once

namespace korva::testing {

// The value of pi in the programs' conversions of angles.
inline constexpr double pi = 3.14159265359;

// The weights readers' factor from degrees to radians: pi / 180, 0.017453292519944444.
inline constexpr double degrees_to_radians = pi / 180.0;
static_assert(degrees_to_radians == 0.017453292519944444);

// The output's conversion of a centre from radians to degrees: times 180.0, then divided by
// pi, in two operations.
inline double output_degrees(double radians) {
    const double times_180 = radians * 180.0;
    return times_180 / pi;
}

// The value the output's latitude or longitude holds for a centre the weights file gives in
// degrees: turned into radians on reading, then back into degrees on writing.
inline double written_degrees(double degrees) {
    return output_degrees(degrees * degrees_to_radians);
}

} // namespace korva::testing
