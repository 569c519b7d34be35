#pragma once

// Runs the weights reader on files written from a weights_fixture, for the reader's tests.

#include "stop.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"
#include "weights_read.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korva::testing {

struct read_result {
    std::string path; // of the file read, as printed
    weights_file weights;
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
    try {
        result.weights = read_weights(result.path, out);
    } catch (const Stop& stop) {
        ADD_FAILURE() << "stopped with: " << stop.message() << "\nafter:\n" << out.str();
    }
    result.output = out.str();
    return result;
}

// Reads the weights file at path, expecting a stop.
inline stop_result stop_reading_file(const std::string& path) {
    stop_result result;
    result.path = path;
    std::ostringstream out;
    try {
        read_weights(path, out);
        ADD_FAILURE() << "no stop; printed:\n" << out.str();
    } catch (const Stop& stop) {
        result.message = stop.message();
    }
    result.output = out.str();
    return result;
}

// Writes map into a fresh directory and reads it, expecting a stop.
inline stop_result stop_reading(const weights_fixture& map) {
    temp_dir dir;
    const std::string path = (dir / "weights.nc").string();
    write_weights(path, map);
    return stop_reading_file(path);
}

inline void expect_same_grid(const grid_description& a, const grid_description& b) {
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.rank, b.rank);
    EXPECT_EQ(a.corners, b.corners);
    EXPECT_EQ(a.dims, b.dims);
    EXPECT_EQ(a.center_lat, b.center_lat);
    EXPECT_EQ(a.center_lon, b.center_lon);
    EXPECT_EQ(a.corner_lat, b.corner_lat);
    EXPECT_EQ(a.corner_lon, b.corner_lon);
    EXPECT_EQ(a.area, b.area);
    EXPECT_EQ(a.frac, b.frac);
    EXPECT_EQ(a.mask, b.mask);
    EXPECT_EQ(a.units, b.units);
}

inline void expect_same_state(const read_result& a, const read_result& b) {
    EXPECT_EQ(a.weights.title, b.weights.title);
    expect_same_grid(a.weights.source, b.weights.source);
    expect_same_grid(a.weights.destination, b.weights.destination);
    EXPECT_EQ(a.weights.map_type, b.weights.map_type);
    EXPECT_EQ(a.weights.norm_opt, b.weights.norm_opt);
    EXPECT_EQ(a.weights.links.num_wts, b.weights.links.num_wts);
    EXPECT_EQ(a.weights.links.num_links, b.weights.links.num_links);
    EXPECT_EQ(a.weights.links.source, b.weights.links.source);
    EXPECT_EQ(a.weights.links.destination, b.weights.links.destination);
    EXPECT_EQ(a.weights.links.weights, b.weights.links.weights);
}

} // namespace korva::testing
