#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korva {

// One grid of the remapping as the weights file describes it; a run holds two, the source
// grid (grid 1 of the file) and the destination grid (grid 2). Filled once by the weights
// reader and only read afterwards. Arrays per cell are indexed by 0-based cell index: the
// file's 1-based cell address minus one. The first logical dimension (x, longitude) varies
// fastest, so cell (i, j) (0-based) is i + j * dims[0]. Angles are in radians once the reader
// is done. The cells' corners are read and checked, and kept only where the reader is asked
// to: on large grids they are the largest arrays of a run.
struct grid_description {
    std::int32_t size = 0;
    std::int32_t rank = 0;
    std::int32_t corners = 0;       // per cell, in the file
    std::vector<std::int32_t> dims; // rank extents, fastest first

    std::vector<double> center_lat, center_lon;
    std::vector<double> area;
    std::vector<double> frac;
    // Where kept: corner k of cell c at k + c * corners, in radians like the centres; else empty.
    std::vector<double> corner_lat, corner_lon;

    // 1 where the cell takes part in the remapping (the file's mask value is exactly 1), else 0.
    std::vector<std::uint8_t> mask;

    // The units text of the corner latitudes, the coordinate variable read last.
    std::string units;
};

} // namespace korva
