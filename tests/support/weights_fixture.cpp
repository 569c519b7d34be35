/*
 * Turns an in-memory weights_fixture into a netCDF file, intact or with chosen defects.
 * write_weights picks one of two name tables by the conventions text, describes the dimensions and
 * variables in memory under their regular names, and only then applies the omissions, other shapes
 * and other types the fixture asks for. The file is filled in a fixed order: attributes,
 * dimensions, variable definitions, then values. Before a variable's values are put, their number
 * is checked against its shape, so a mistake in a fixture is reported instead of being taken for a
 * defect under test.
 */
#include "weights_fixture.hpp"

#include "nc_writer.hpp"

#include <stdexcept>
#include <utility>

namespace korva::testing {

namespace {

// The names a convention gives the items of a weights file.
struct layout_names {
    std::string source_grid, dest_grid;
    std::string size_a, size_b, corners_a, corners_b, num_links;
    // dims, mask, centre lat, centre lon, corner lat, corner lon, area, frac
    std::vector<std::string> grid_a, grid_b;
    std::string src_address, dst_address, weights;
};

// Both tables are filled by position, so entries must follow the member order of layout_names, and
// those of grid_a and grid_b the order that add_grid indexes from 0 to 7.
const layout_names korva_layout{
    "source_grid",
    "dest_grid",
    "src_grid_size",
    "dst_grid_size",
    "src_grid_corners",
    "dst_grid_corners",
    "num_links",
    {"src_grid_dims", "src_grid_imask", "src_grid_center_lat", "src_grid_center_lon",
     "src_grid_corner_lat", "src_grid_corner_lon", "src_grid_area", "src_grid_frac"},
    {"dst_grid_dims", "dst_grid_imask", "dst_grid_center_lat", "dst_grid_center_lon",
     "dst_grid_corner_lat", "dst_grid_corner_lon", "dst_grid_area", "dst_grid_frac"},
    "src_address",
    "dst_address",
    "remap_matrix",
};

// src_grid_dims and dst_grid_dims keep the same name in both tables. The link columns differ: col
// holds the source address and row the destination address.
const layout_names kob_layout{
    "domain_a",
    "domain_b",
    "n_a",
    "n_b",
    "nv_a",
    "nv_b",
    "n_s",
    {"src_grid_dims", "mask_a", "yc_a", "xc_a", "yv_a", "xv_a", "area_a", "frac_a"},
    {"dst_grid_dims", "mask_b", "yc_b", "xc_b", "yv_b", "xv_b", "area_b", "frac_b"},
    "col",
    "row",
    "S",
};

// One variable as the fixture describes it: integer values, or real ones.
struct variable {
    std::string name;
    std::vector<std::string> dims; // file order
    // Selects which of ints and reals is checked and written, and the default stored type: NC_INT
    // when true, NC_DOUBLE when false.
    bool integer = false;
    std::vector<int> ints;
    std::vector<double> reals;
    std::optional<std::string> units;
};

variable int_var(std::string name, std::vector<std::string> dims, std::vector<int> values) {
    return {std::move(name), std::move(dims), true, std::move(values), {}, {}};
}

variable real_var(std::string name, std::vector<std::string> dims, std::vector<double> values,
                  std::optional<std::string> units = {}) {
    return {std::move(name), std::move(dims), false, {}, std::move(values), std::move(units)};
}

void add_grid(std::vector<variable>& vars, const grid_fixture& g,
              const std::vector<std::string>& names, const std::string& size,
              const std::string& corners, const std::string& rank) {
    vars.push_back(int_var(names[0], {rank}, g.dims));
    vars.push_back(int_var(names[1], {size}, g.mask));
    vars.push_back(real_var(names[2], {size}, g.center_lat, g.center_lat_units));
    vars.push_back(real_var(names[3], {size}, g.center_lon, g.center_lon_units));
    // Corners are the second, faster dimension, which matches the array layout: with 4 corners,
    // corner 1 of cell 2 (both 0-based) is value 2 * 4 + 1 = 9.
    vars.push_back(real_var(names[4], {size, corners}, g.corner_lat, g.corner_lat_units));
    vars.push_back(real_var(names[5], {size, corners}, g.corner_lon, g.corner_lon_units));
    vars.push_back(real_var(names[6], {size}, g.area));
    vars.push_back(real_var(names[7], {size}, g.frac));
}

// The first weight of each link.
std::vector<double> first_weights(const weights_fixture& map) {
    std::vector<double> first;
    // num_wts must be above 0 or the loop would not advance; write_weights calls this only when it
    // is above 1. With 3 weights per link it takes values 0, 3, 6 and so on.
    for (std::size_t k = 0; k < map.weights.size(); k += static_cast<std::size_t>(map.num_wts)) {
        first.push_back(map.weights[k]);
    }
    return first;
}

// Weights 2 and up of each link, those of one link together.
std::vector<double> later_weights(const weights_fixture& map) {
    std::vector<double> later;
    for (std::size_t k = 0; k < map.weights.size(); ++k) {
        // With num_wts 3, values 1, 2, 4, 5 and so on are kept, which is the order S2 needs over
        // its two dimensions.
        if (k % static_cast<std::size_t>(map.num_wts) != 0) {
            later.push_back(map.weights[k]);
        }
    }
    return later;
}

template <class T>
void fit(std::vector<T>& values, std::size_t count, bool reshaped, const std::string& name) {
    // Only a variable listed in dims_of may change length: 6 values over a length of 7 gain a
    // trailing zero. For the others a mismatch is an error in the fixture itself, so it throws.
    if (reshaped) {
        values.resize(count);
    } else if (values.size() != count) {
        throw std::invalid_argument("weights fixture: " + name + " has " +
                                    std::to_string(values.size()) + " values, its shape holds " +
                                    std::to_string(count));
    }
}

} // namespace

grid_fixture regular_grid(int nx, int ny, double lon0, double lat0, double step) {
    grid_fixture g;
    g.dims = {nx, ny};
    const double half = step / 2;
    for (int j = 0; j < ny; ++j) {
        // Longitude runs in the inner loop, so the first extent is the fastest. In regular_grid(3,
        // 2, 10, -5, 10), i = 1 and j = 1 give cell 4 (0-based), centred at (20, 5), with corner
        // longitudes 15, 25, 25, 15 and latitudes 0, 0, 10, 10.
        for (int i = 0; i < nx; ++i) {
            const double lon = lon0 + i * step;
            const double lat = lat0 + j * step;
            g.center_lon.push_back(lon);
            g.center_lat.push_back(lat);
            g.corner_lon.insert(g.corner_lon.end(),
                                {lon - half, lon + half, lon + half, lon - half});
            g.corner_lat.insert(g.corner_lat.end(),
                                {lat - half, lat - half, lat + half, lat + half});
            g.area.push_back(1.0);
            g.frac.push_back(1.0);
            g.mask.push_back(1);
        }
    }
    return g;
}

void write_weights(const std::filesystem::path& path, const weights_fixture& map) {
    const bool kob = map.conventions == "TELV-KOB";
    const layout_names& names = kob ? kob_layout : korva_layout;
    // The link count comes from src_address alone; a dst_address of another length then fails in
    // fit.
    const std::size_t links = map.src_address.size();
    // With one weight per link, or none, S alone carries the weights and neither num_wgts1 nor S2
    // is written.
    const bool split = kob && map.num_wts > 1;

    std::vector<std::pair<std::string, std::size_t>> dims{
        {names.size_a, map.source.size()},
        {names.size_b, map.destination.size()},
        {names.corners_a, static_cast<std::size_t>(map.source.corners)},
        {names.corners_b, static_cast<std::size_t>(map.destination.corners)},
        {"src_grid_rank", map.source.dims.size()},
        {"dst_grid_rank", map.destination.dims.size()},
        {names.num_links, links},
        {"num_wgts", static_cast<std::size_t>(map.num_wts)},
    };
    if (split) {
        dims.emplace_back("num_wgts1", static_cast<std::size_t>(map.num_wts - 1));
    }
    dims.insert(dims.end(), map.extra_dims.begin(), map.extra_dims.end());

    std::vector<variable> vars;
    add_grid(vars, map.source, names.grid_a, names.size_a, names.corners_a, "src_grid_rank");
    add_grid(vars, map.destination, names.grid_b, names.size_b, names.corners_b, "dst_grid_rank");
    vars.push_back(int_var(names.src_address, {names.num_links}, map.src_address));
    vars.push_back(int_var(names.dst_address, {names.num_links}, map.dst_address));
    if (!kob) {
        vars.push_back(real_var(names.weights, {names.num_links, "num_wgts"}, map.weights));
    } else if (!split) {
        vars.push_back(real_var(names.weights, {names.num_links}, map.weights));
    } else {
        vars.push_back(real_var(names.weights, {names.num_links}, first_weights(map)));
        vars.push_back(real_var("S2", {names.num_links, "num_wgts1"}, later_weights(map)));
    }
    for (const weights_fixture::extra_var& extra : map.extra_vars) {
        vars.push_back(real_var(extra.name, extra.dims, extra.values));
    }

    const auto written_dim = [&](const std::string& name) {
        return map.omit.count(name) != 0 ? name + "_omitted" : name;
    };
    const auto written = [&](const std::string& name) { return map.omit.count(name) == 0; };

    nc_writer file(path, map.mode);
    const std::vector<std::pair<std::string, std::string>> global_atts{
        {"title", map.title},
        {"normalization", map.normalization},
        {"map_method", map.map_method},
        {"conventions", map.conventions},
        {names.source_grid, map.source_grid_name},
        {names.dest_grid, map.dest_grid_name},
    };
    for (const auto& [name, value] : global_atts) {
        if (written(name)) {
            file.global_text_att(name, value);
        }
    }
    for (const auto& [name, value] : map.extra_atts) {
        file.global_text_att(name, value);
    }

    // Keyed by the name in the file, with any _omitted suffix, because the shapes looked up below
    // use those names too.
    std::map<std::string, std::size_t> lengths;
    for (const auto& [name, length] : dims) {
        lengths[written_dim(name)] = length;
        file.dim(written_dim(name), length);
    }

    // All variables are defined before any value is put, the order netCDF's classic formats need
    // with their separate define and data modes.
    for (variable& v : vars) {
        if (!written(v.name)) {
            continue;
        }
        const auto reshaped = map.dims_of.find(v.name);
        if (reshaped != map.dims_of.end()) {
            // These names are taken as they stand: a dimension that is also omitted must be given
            // with its suffix.
            v.dims = reshaped->second;
        } else {
            for (std::string& d : v.dims) {
                d = written_dim(d);
            }
        }
        const auto type = map.types.find(v.name);
        const nc_type stored =
            type != map.types.end() ? type->second : (v.integer ? NC_INT : NC_DOUBLE);
        file.var(v.name, stored, v.dims);
        if (v.units) {
            file.text_att(v.name, "units", *v.units);
        }
    }

    for (variable& v : vars) {
        if (!written(v.name)) {
            continue;
        }
        // Starting from 1 makes a variable without dimensions a scalar that holds one value.
        std::size_t count = 1;
        for (const std::string& d : v.dims) {
            count *= lengths.at(d);
        }
        const bool reshaped = map.dims_of.count(v.name) != 0;
        if (v.integer) {
            fit(v.ints, count, reshaped, v.name);
        } else {
            fit(v.reals, count, reshaped, v.name);
        }
        if (count == 0) {
            continue;
        }
        if (v.integer) {
            file.put(v.name, v.ints);
        } else {
            file.put(v.name, v.reals);
        }
    }
    file.close();
}

} // namespace korva::testing
