#pragma once

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korva::testing {

// One grid of a weights file. Arrays per cell hold one value per cell in address order (the
// first dimension fastest); the corner arrays hold the corners of each cell together: corner
// k of cell c is at k + c * corners. The grid size is the length of mask.
struct grid_fixture {
    std::vector<int> dims; // extents, fastest first; their number is the rank
    int corners = 4;
    std::vector<int> mask; // as stored: 1 takes part, any other value does not
    std::vector<double> center_lat, center_lon;
    std::vector<double> corner_lat, corner_lon;
    std::vector<double> area, frac;
    // The units attribute of each coordinate variable; no attribute when empty.
    std::optional<std::string> center_lat_units = "degrees";
    std::optional<std::string> center_lon_units = "degrees";
    std::optional<std::string> corner_lat_units = "degrees";
    std::optional<std::string> corner_lon_units = "degrees";

    std::size_t size() const { return mask.size(); }
};

// A regular longitude-latitude grid of nx by ny cells of step degrees, cell (i, j) (0-based)
// centred at (lon0 + i * step, lat0 + j * step), with four corners from the south-west one
// counter-clockwise, in degrees; area 1, frac 1 and mask 1 in every cell.
grid_fixture regular_grid(int nx, int ny, double lon0, double lat0, double step);

// A whole weights file. The defaults are a small valid first-order conservative map from a
// 3 x 2 source grid to a 2 x 2 destination grid in the package's convention:
//   destination 1 = 0.5 * source 1 + 0.5 * source 2,  destination 2 = source 3,
//   destination 3 = 0.75 * source 4 + 0.25 * source 5, destination 4 = source 6.
struct weights_fixture {
    std::string title = "korva test map";
    std::string normalization = "fracarea";
    std::string map_method = "Conservative remapping";
    // "TELV-KOB" writes that convention's names and its split weights (S, and S2 with
    // num_wgts1 when num_wts > 1); any other text writes the package's layout.
    std::string conventions = "KORVA";
    std::string source_grid_name = "source 3x2";    // source_grid, or domain_a
    std::string dest_grid_name = "destination 2x2"; // dest_grid, or domain_b

    grid_fixture source = regular_grid(3, 2, 10.0, -5.0, 10.0);
    grid_fixture destination = regular_grid(2, 2, 15.0, -5.0, 10.0);

    std::vector<int> src_address{1, 2, 3, 4, 5, 6}; // 1-based, as stored; one per link
    std::vector<int> dst_address{1, 1, 2, 3, 3, 4};
    int num_wts = 1;
    std::vector<double> weights{0.5, 0.5, 1.0, 0.75, 0.25, 1.0}; // num_wts per link, together

    // Knobs for malformed files. Names are those of the file's convention.

    // Global attributes, dimensions and variables left out. A left-out dimension is written
    // under the name "<name>_omitted", so that the variables over it keep their shape.
    std::set<std::string> omit;
    // Global text attributes added to the file, after the others.
    std::vector<std::pair<std::string, std::string>> extra_atts;
    // Dimensions added to the file, with their lengths.
    std::map<std::string, std::size_t> extra_dims;
    // Variables written over other dimensions (file order, slowest first); their values are
    // cut, or padded with zeros, to the number the new shape holds.
    std::map<std::string, std::vector<std::string>> dims_of;
    // Variables stored in another type than NC_INT (integer items) or NC_DOUBLE (real items);
    // the library converts the values on writing.
    std::map<std::string, nc_type> types;
    // Variables added to the file, stored as NC_DOUBLE.
    struct extra_var {
        std::string name;
        std::vector<std::string> dims;
        std::vector<double> values;
    };
    std::vector<extra_var> extra_vars;
    // The nc_create mode, e.g. NC_CLOBBER | NC_NETCDF4. A dimension of length 0 is written as
    // an unlimited one, of which the classic formats allow only one.
    int mode = NC_CLOBBER;
};

// Writes map as a netCDF weights file at path. Array lengths that do not fit the counts
// (grid sizes, corners, links, num_wts) of a variable that keeps its shape throw
// std::invalid_argument; library failures throw std::runtime_error.
void write_weights(const std::filesystem::path& path, const weights_fixture& map);

} // namespace korva::testing
