#pragma once

#include "source_terms.hpp"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace korva::testing {

// The terms of a second-order remap built from separate arrays: the source values, then the
// gradients given (the first empty one and those after it left out), side by side per cell.
inline source_terms interleaved_terms(const std::vector<double>& src,
                                      const std::vector<double>& grad_1,
                                      const std::vector<double>& grad_2,
                                      const std::vector<double>& grad_3 = {}) {
    std::vector<const std::vector<double>*> columns = {&src};
    for (const std::vector<double>* gradient : {&grad_1, &grad_2, &grad_3}) {
        if (gradient->empty()) {
            break;
        }
        columns.push_back(gradient);
    }
    source_terms terms;
    terms.per_cell = columns.size();
    for (std::size_t k = 0; k < src.size(); ++k) {
        for (const std::vector<double>* column : columns) {
            terms.values.push_back(column->at(k));
        }
    }
    return terms;
}

} // namespace korva::testing
