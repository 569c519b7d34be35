#pragma once

#include "example_maps.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace korva::example {

// Names of one grid's variables in a weights file.
struct grid_names {
    std::string dims, imask, center_lat, center_lon, corner_lat, corner_lon, area, frac;
};

// Names of the items of a weights file in one convention. Both conventions share the names of
// the rank dimensions ("src_grid_rank", "dst_grid_rank") and of "num_wgts".
struct weights_names {
    std::string conventions;              // the value of the global attribute
    std::string source_name, dest_name;   // global attributes naming the two grids
    std::string src_size, dst_size;       // dimensions
    std::string src_corners, dst_corners; // dimensions
    std::string num_links;                // dimension
    grid_names src, dst;
    std::string src_address, dst_address;
    // The variable of the weights and its dimensions: all num_wgts weights of each link, or
    // only one weight per link.
    std::string weights;
    std::vector<std::string> weights_dims;
};

extern const weights_names korva_names;    // "KORVA", the package's own convention
extern const weights_names telv_kob_names; // "TELV-KOB", written here for first-order maps

// The names of a convention by the value of its `conventions` attribute; throws
// std::runtime_error for an unknown value.
const weights_names& names_of(const std::string& conventions);

// What the global attributes of a weights file say about the map.
struct map_description {
    std::string title;
    std::string map_method;    // "Conservative remapping", "Bilinear remapping", ...
    std::string normalization; // "none", "destarea" or "fracarea"
    std::string source_grid, dest_grid;
};

// Writes map as a weights file of the given convention, coordinates in degrees.
void write_weights(const std::filesystem::path& path, const remap_links& map,
                   const weights_names& names, const map_description& description);

// Writes the example's input data file: the variable "sst" (time, lat, lon), NC_FLOAT, from
// example_sst at the cell centres of grid for each of the given days, with its _FillValue at
// land cells (mask 0); the time coordinate in days; coordinate variables lat and lon; a global
// title and history.
void write_input(const std::filesystem::path& path, const latlon_grid& grid,
                 const std::vector<int>& mask, const std::vector<double>& days);

// Writes a run configuration of korva_use: the group remap_inputs for the variable "sst" of
// input.nc, led by comment lines (each given without its "! ").
void write_run_configuration(const std::filesystem::path& path,
                             const std::vector<std::string>& comment, const std::string& weights,
                             bool fromregular, const std::string& outfile);

} // namespace korva::example
