#pragma once

#include <cstdint>
#include <vector>

namespace korva {

// Map methods, as decoded from the weights file's map_method.
enum map_method : std::int32_t {
    map_conservative = 1,
    map_bilinear = 2,
    map_bicubic = 3,
    map_distance_weighted = 4,
};

// Normalisation options, as decoded from the weights file's normalization.
enum normalization : std::int32_t {
    norm_none = 1,
    norm_destarea = 2,
    norm_fracarea = 3,
};

// The link list of the remapping from the source grid to the destination grid, filled once
// by the weights reader. Link n joins source cell source[n] to destination cell
// destination[n]; both are 0-based cell indices (the file's 1-based addresses minus one,
// converted by the reader once it has checked them against the grid sizes). Weight k of link
// n is weights[k + n * num_wts]: the weights of one link are contiguous.
struct remap_links {
    std::int32_t num_wts = 0;
    std::int32_t num_links = 0;
    std::vector<std::int32_t> source;
    std::vector<std::int32_t> destination;
    std::vector<double> weights; // (num_wts, num_links)
};

} // namespace korva
