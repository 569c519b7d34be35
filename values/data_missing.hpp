#pragma once

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>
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

// The values of a numeric attribute as numbers of their own kind: 64-bit integers as
// themselves, every other type as doubles (which hold them exactly).
using attribute_numbers =
    std::variant<std::vector<long long>, std::vector<unsigned long long>, std::vector<double>>;

// Adds a value of a missing-data attribute to rule as the stored type T holds it: converted as
// by C, rounding to nearest for a floating-point type; a value outside the range of T, or with
// a fraction for an integer T, marks nothing.
template <class T, class V>
void add_missing(data_missing& rule, V value) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (std::is_floating_point_v<V>) {
            if (std::isnan(value)) {
                rule.nan = true;
                return;
            }
        }
        const T held = static_cast<T>(value);
        if (std::isinf(held) && !std::isinf(static_cast<double>(value))) {
            return;
        }
        rule.values.push_back(static_cast<double>(held));
    } else {
        if constexpr (std::is_floating_point_v<V>) {
            if (!(value >= static_cast<V>(std::numeric_limits<T>::min()) &&
                  value <= static_cast<V>(std::numeric_limits<T>::max()) &&
                  value == std::trunc(value))) {
                return;
            }
        } else if (!std::in_range<T>(value)) {
            return;
        }
        rule.values.push_back(static_cast<double>(static_cast<T>(value)));
    }
}

// Adds every value of a missing-data attribute to the rule of data stored as T.
template <class T>
void add_missing_values(data_missing& rule, const attribute_numbers& attribute) {
    std::visit(
        [&](const auto& values) {
            for (const auto v : values) {
                add_missing<T>(rule, v);
            }
        },
        attribute);
}

} // namespace korva
