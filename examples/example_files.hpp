#pragma once

#include "example_maps.hpp"
#include "weights_conventions.hpp"

#include <netcdf.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::example {

// The names of a convention by the value of its `conventions` attribute; throws
// std::runtime_error for an unknown value.
const convention_names& names_of(const std::string& conventions);

// What the global attributes of a weights file say about the map.
struct map_description {
    std::string title;
    std::string map_method;    // "Conservative remapping", "Bilinear remapping", ...
    std::string normalization; // "none", "destarea" or "fracarea"
    std::string source_grid, dest_grid;
};

// Writes map as a weights file of the given convention, coordinates in degrees.
void write_weights(const std::filesystem::path& path, const remap_links& map,
                   const convention_names& names, const map_description& description);

// How the input field is stored, and a reproducible noise added to it: each ocean value gets
// noise times a pseudo-random number in [-1, 1) drawn from seed, cell after cell, level after
// level (the same seed gives the same file on every platform).
struct input_field {
    nc_type type = NC_FLOAT; // NC_FLOAT or NC_DOUBLE
    double noise = 0.0;
    std::uint64_t seed = 0;
    // The share of ocean cells that hold the fill value at each level, drawn anew per level
    // from a stream of its own (seed + 1), so that the values elsewhere do not change.
    double missing_fraction = 0.0;
    // When change_every is above zero, every level whose number (from 0) plus one is a multiple
    // of it takes its fill values from changed_mask instead of mask: a pattern of fill values
    // that changes at one level of change_every.
    std::vector<int> changed_mask = {};
    int change_every = 0;
};

// Writes the example's input data file: the variable "sst" (time, lat, lon), stored as
// field.type, from example_sst at the cell centres of grid for each of the given days, with
// its _FillValue at land cells (mask 0, or changed_mask 0 at its levels) and at the field's
// missing share of ocean cells; the time
// coordinate in days; coordinate variables lat and lon; a global title and history.
void write_input(const std::filesystem::path& path, const latlon_grid& grid,
                 const std::vector<int>& mask, const std::vector<double>& days,
                 const input_field& field = {});

// Writes a month of an ocean model's output: one record, at day, of the float variables
// named (time, depth, lat, lon), with the coordinate variables time, depth (the given depths in
// metres), lat and lon, a global title and history. Variable v at depth d holds the example
// sea surface temperature cooled by a tenth of a degree per metre and offset by v, plus the
// field's noise, over the ocean; its _FillValue on land (mask 0). One layer is held at a time.
void write_layered_input(const std::filesystem::path& path, const latlon_grid& grid,
                         const std::vector<int>& mask, double day,
                         const std::vector<double>& depths, const std::vector<std::string>& names,
                         const input_field& field);

// Writes a run configuration of korva_use: the group remap_inputs for the variable "sst" of
// the input file infile, led by comment lines (each given without its "! ").
void write_run_configuration(const std::filesystem::path& path,
                             const std::vector<std::string>& comment, const std::string& weights,
                             bool fromregular, const std::string& outfile,
                             const std::string& infile = "../input.nc");

} // namespace korva::example
