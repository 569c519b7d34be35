#pragma once

#include "nc_model.hpp"

#include <cstddef>
#include <filesystem>

namespace korva::fuzz {

// The valid files the fuzz targets start from before their edits.

// A weights file of the package's convention, or of the second one, written once in
// work_dir(): variant 0 a first-order conservative map, 1 a conservative map of three weights
// per link, 2 a bicubic map of four, 3 a bilinear map from a source grid of rank 1. The source
// grid has 3 by 2 cells (6 in one row for variant 3), the destination grid 2 by 2.
const std::filesystem::path& base_weights_file(unsigned variant, bool second_convention);

// The same file as a model.
const nc_model& weights_model(unsigned variant, bool second_convention);

// The extents of the source grid of an input file that fits the weights file model: those
// its src_grid_dims holds where they are small, else those of the base files. nlat is 0 for
// a grid of rank 1.
struct source_extents {
    std::size_t nlon = 3;
    std::size_t nlat = 2;
};
source_extents fitting_source(const nc_model& weights);

// An input file of the field "sst" on a source grid of nlon by nlat cells (no latitude
// dimension when nlat is 0), of two time levels, with attributes of the kinds the output
// copies.
nc_model input_model(std::size_t nlon, std::size_t nlat);

} // namespace korva::fuzz
