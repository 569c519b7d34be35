#pragma once

#include "example_maps.hpp"

#include <netcdf.h>

#include <cstdint>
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
    // only the first weight of each link.
    std::string weights;
    std::vector<std::string> weights_dims;
    // Weights 2 and up of each link, (num_links, later_weights_dim), written only for maps of
    // more than one weight per link; empty for a convention that keeps all weights together.
    std::string later_weights;
    std::string later_weights_dim;
};

extern const weights_names korva_names;    // "KORVA", the package's own convention
extern const weights_names telv_kob_names; // "TELV-KOB", the first weight apart from the others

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

// How the input field is stored, and a reproducible noise added to it: each ocean value gets
// noise times a pseudo-random number in [-1, 1) drawn from seed, cell after cell, level after
// level (the same seed gives the same file on every platform).
struct input_field {
    nc_type type = NC_FLOAT; // NC_FLOAT or NC_DOUBLE
    double noise = 0.0;
    std::uint64_t seed = 0;
};

// Writes the example's input data file: the variable "sst" (time, lat, lon), stored as
// field.type, from example_sst at the cell centres of grid for each of the given days, with
// its _FillValue at land cells (mask 0); the time coordinate in days; coordinate variables
// lat and lon; a global title and history.
void write_input(const std::filesystem::path& path, const latlon_grid& grid,
                 const std::vector<int>& mask, const std::vector<double>& days,
                 const input_field& field = {});

// Writes a run configuration of korva_use: the group remap_inputs for the variable "sst" of
// the input file infile, led by comment lines (each given without its "! ").
void write_run_configuration(const std::filesystem::path& path,
                             const std::vector<std::string>& comment, const std::string& weights,
                             bool fromregular, const std::string& outfile,
                             const std::string& infile = "../input.nc");

} // namespace korva::example
