#pragma once

#include "netcdf_file.hpp"
#include "weights_conventions.hpp"

#include <cstddef>
#include <vector>

namespace korva {

// The weights of the links in the two layouts: all weights of each link together in one
// variable (links, num_wts), or the first weight of each link in one variable (links) and
// weights 2 and up in another (links, num_wts - 1).

// Reads the weights of every link of the open file in the layout names describes into
// weights, which holds links * num_wts values: the num_wts weights of each link together.
// weights_id is the variable names.weights; later_id the variable names.later_weights, used
// only in the split layout with more than one weight per link. A variable of another shape
// stops the run.
void read_link_weights(const netcdf_file& file, const convention_names& names, int weights_id,
                       int later_id, std::size_t links, std::size_t num_wts,
                       std::vector<double>& weights);

// The weights of each link apart: the first of each link, and weights 2 and up of each link
// together.
struct split_weights {
    std::vector<double> first, later;
};

split_weights split_link_weights(const std::vector<double>& weights, std::size_t num_wts);

} // namespace korva
