#pragma once

#include <cmath>
#include <vector>

namespace korva {

// The values that mark missing data in the input variable: those of its _FillValue and
// missing_value attributes, each converted to the variable's stored type (a value the type
// cannot hold marks nothing), then widened to double. Widening is exact and keeps distinct
// stored values distinct, so a stored value equals a converted attribute value exactly when
// their widened doubles are equal. A NaN attribute value makes every NaN of the data missing.
struct data_missing {
    std::vector<double> values; // the numbers, without NaN
    bool nan = false;

    bool empty() const { return values.empty() && !nan; }

    bool is_missing(double value) const {
        if (std::isnan(value)) {
            return nan;
        }
        for (const double v : values) {
            if (value == v) {
                return true;
            }
        }
        return false;
    }
};

} // namespace korva
