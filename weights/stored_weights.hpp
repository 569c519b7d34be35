#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korva {

// A weights file's content as the file stores it, before any of the reading rules of the
// programs is applied: addresses 1-based, coordinates in the units the file gives them, masks
// as stored. The importer of other generators' files reads into it and writes it out in one
// of the two conventions.

// One grid.
struct stored_grid {
    std::string name;
    std::int32_t size = 0;
    std::int32_t corners = 0;
    std::vector<std::int32_t> dims; // extents, fastest first; their number is the rank
    std::vector<std::int32_t> mask; // as stored: 1 takes part, any other value does not
    std::vector<double> center_lat, center_lon;
    std::vector<double> corner_lat, corner_lon; // corner k of cell c at k + c * corners
    std::vector<double> area, frac;
    std::string center_units; // "degrees" or "radians", for both centre arrays
    std::string corner_units; // the same for both corner arrays
};

// The whole file.
struct stored_weights {
    std::string title;
    std::string map_method;    // the text of the attribute map_method
    std::string normalization; // "none", "destarea" or "fracarea"
    stored_grid source, destination;
    std::int32_t num_wts = 0;
    std::vector<std::int32_t> src_address, dst_address; // 1-based, one per link
    std::vector<double> weights;                        // num_wts per link, together

    std::size_t num_links() const { return src_address.size(); }
};

} // namespace korva
