#pragma once

#include "remap.hpp"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace korva::testing {

// The terms of a second-order remap built from separate arrays: the source values, then the
// gradients given (the first empty one and those after it left out), side by side per cell.
struct interleaved_terms {
    std::vector<double> values;
    std::size_t per_cell = 1;

    interleaved_terms(const std::vector<double>& src, const std::vector<double>& grad_1,
                      const std::vector<double>& grad_2, const std::vector<double>& grad_3 = {}) {
        std::vector<const std::vector<double>*> columns = {&src};
        for (const std::vector<double>* gradient : {&grad_1, &grad_2, &grad_3}) {
            if (gradient->empty()) {
                break;
            }
            columns.push_back(gradient);
        }
        per_cell = columns.size();
        for (std::size_t k = 0; k < src.size(); ++k) {
            for (const std::vector<double>* column : columns) {
                values.push_back(column->at(k));
            }
        }
    }

    second_order_terms view() const { return {values, per_cell}; }
};

} // namespace korva::testing
