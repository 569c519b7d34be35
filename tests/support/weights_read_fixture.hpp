#pragma once

// Runs the weights reader on files written from a weights_fixture, for the reader's tests.

#include "stop.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"
#include "weights_read.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <tuple>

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
        result.weights = read_weights(result.path, out).weights;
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
// The line before the stop of a file that holds links but not the global attributes the reader
// decodes.
inline std::string other_generator_line(const std::string& path) {
    return " The weights file " + path + " looks like another generator's map: korva_import " +
           path + " NEW.nc converts it (korva.Weights.imported in Python)\n";
}

inline stop_result stop_reading(const weights_fixture& map) {
    temp_dir dir;
    const std::string path = (dir / "weights.nc").string();
    write_weights(path, map);
    return stop_reading_file(path);
}

// Every member of what the reader returns, as one tuple, so that two results compare as whole
// values and a difference shows the members side by side.
inline auto members(const grid_description& g) {
    return std::tie(g.size, g.rank, g.corners, g.dims, g.center_lat, g.center_lon, g.area, g.frac,
                    g.mask, g.units);
}

inline auto members(const remap_links& l) {
    return std::tie(l.num_wts, l.num_links, l.source, l.destination, l.weights);
}

inline auto members(const weights_file& w) {
    return std::tuple_cat(std::tie(w.title, w.map_type, w.norm_opt), members(w.source),
                          members(w.destination), members(w.links));
}

} // namespace korva::testing
