#pragma once

// Runs the weights reader on files written from a weights_fixture, for the reader's tests.

#include "grids.hpp"
#include "remap_read.hpp"
#include "remap_vars.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korva::testing {

struct read_result {
    std::string path; // of the file read, as printed
    std::string title;
    grids grid;
    remap_vars vars;
    std::string output;
};

struct stop_result {
    std::string path;
    std::string output;  // the lines printed before the stop
    std::string message; // the stop's message
};

// Writes map into a fresh directory and reads it; a stop fails the test.
inline read_result read_weights_file(const weights_fixture& map) {
    temp_dir dir;
    read_result result;
    result.path = (dir / "weights.nc").string();
    write_weights(result.path, map);
    std::ostringstream out;
    remap_read reader;
    try {
        read_remap(result.title, result.path, reader, result.grid, result.vars, out);
    } catch (const Stop& stop) {
        ADD_FAILURE() << "stopped with: " << stop.message() << "\nafter:\n" << out.str();
    }
    result.output = out.str();
    return result;
}

// Writes map into a fresh directory and reads it, expecting a stop.
inline stop_result stop_reading(const weights_fixture& map) {
    temp_dir dir;
    stop_result result;
    result.path = (dir / "weights.nc").string();
    write_weights(result.path, map);
    std::ostringstream out;
    remap_read reader;
    grids grid;
    remap_vars vars;
    std::string title;
    try {
        read_remap(title, result.path, reader, grid, vars, out);
        ADD_FAILURE() << "no stop; printed:\n" << out.str();
    } catch (const Stop& stop) {
        result.message = stop.message();
    }
    result.output = out.str();
    return result;
}

inline void expect_same_state(const read_result& a, const read_result& b) {
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.grid.grid1_size, b.grid.grid1_size);
    EXPECT_EQ(a.grid.grid2_size, b.grid.grid2_size);
    EXPECT_EQ(a.grid.grid1_rank, b.grid.grid1_rank);
    EXPECT_EQ(a.grid.grid2_rank, b.grid.grid2_rank);
    EXPECT_EQ(a.grid.grid1_corners, b.grid.grid1_corners);
    EXPECT_EQ(a.grid.grid2_corners, b.grid.grid2_corners);
    EXPECT_EQ(a.grid.grid1_dims, b.grid.grid1_dims);
    EXPECT_EQ(a.grid.grid2_dims, b.grid.grid2_dims);
    EXPECT_EQ(a.grid.grid1_center_lat, b.grid.grid1_center_lat);
    EXPECT_EQ(a.grid.grid1_center_lon, b.grid.grid1_center_lon);
    EXPECT_EQ(a.grid.grid2_center_lat, b.grid.grid2_center_lat);
    EXPECT_EQ(a.grid.grid2_center_lon, b.grid.grid2_center_lon);
    EXPECT_EQ(a.grid.grid1_corner_lat, b.grid.grid1_corner_lat);
    EXPECT_EQ(a.grid.grid1_corner_lon, b.grid.grid1_corner_lon);
    EXPECT_EQ(a.grid.grid2_corner_lat, b.grid.grid2_corner_lat);
    EXPECT_EQ(a.grid.grid2_corner_lon, b.grid.grid2_corner_lon);
    EXPECT_EQ(a.grid.grid1_area, b.grid.grid1_area);
    EXPECT_EQ(a.grid.grid2_area, b.grid.grid2_area);
    EXPECT_EQ(a.grid.grid1_frac, b.grid.grid1_frac);
    EXPECT_EQ(a.grid.grid2_frac, b.grid.grid2_frac);
    EXPECT_EQ(a.grid.grid1_mask, b.grid.grid1_mask);
    EXPECT_EQ(a.grid.grid2_mask, b.grid.grid2_mask);
    EXPECT_EQ(a.grid.grid1_units, b.grid.grid1_units);
    EXPECT_EQ(a.grid.grid2_units, b.grid.grid2_units);
    EXPECT_EQ(a.vars.map_type, b.vars.map_type);
    EXPECT_EQ(a.vars.norm_opt, b.vars.norm_opt);
    EXPECT_EQ(a.vars.num_wts, b.vars.num_wts);
    EXPECT_EQ(a.vars.num_links_map1, b.vars.num_links_map1);
    EXPECT_EQ(a.vars.grid1_add_map1, b.vars.grid1_add_map1);
    EXPECT_EQ(a.vars.grid2_add_map1, b.vars.grid2_add_map1);
    EXPECT_EQ(a.vars.wts_map1, b.vars.wts_map1);
}

} // namespace korva::testing
