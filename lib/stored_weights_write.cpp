/*
 * Writes a stored_weights as a netCDF file under the names of the given convention.
 * write_stored_weights puts the global attributes, defines all dimensions and variables, ends
 * define mode and then writes the values. The put helpers find each variable again by name, so the
 * names table is what ties the defining half to the writing half. Each direct netCDF call has its
 * status passed to check_netcdf.
 */
#include "stored_weights_write.hpp"

#include "link_weights.hpp"
#include "netcdf_check.hpp"
#include "netcdf_file.hpp"

#include <netcdf.h>

#include <array>

namespace korva {

namespace {

// The length is passed explicitly, so no terminating zero is stored.
void put_text(int ncid, int varid, const char* name, const std::string& text) {
    check_netcdf(nc_put_att_text(ncid, varid, name, text.size(), text.data()));
}

int def_dim(int ncid, const char* name, std::size_t length) {
    int id = 0;
    check_netcdf(nc_def_dim(ncid, name, length, &id));
    return id;
}

// The order of dims is the storage order, the last one varying fastest.
int def_var(int ncid, const char* name, nc_type type, std::initializer_list<int> dims) {
    int id = 0;
    check_netcdf(nc_def_var(ncid, name, type, static_cast<int>(dims.size()), std::data(dims), &id));
    return id;
}

// nc_put_var_int writes the whole variable, so values must hold exactly as many elements as its
// dimensions multiply to.
void put(int ncid, const char* name, const std::vector<std::int32_t>& values) {
    int id = 0;
    check_netcdf(nc_inq_varid(ncid, name, &id));
    check_netcdf(nc_put_var_int(ncid, id, values.data()));
}

void put(int ncid, const char* name, const std::vector<double>& values) {
    int id = 0;
    check_netcdf(nc_inq_varid(ncid, name, &id));
    check_netcdf(nc_put_var_double(ncid, id, values.data()));
}

// The dimensions of one grid in the file.
struct grid_dims {
    int size, corners, rank;
};

// Must run in define mode, with the ids of dims already defined in the same file. Latitude and
// longitude receive the same units text.
void define_grid(int ncid, const grid_var_names& names, const stored_grid& g, grid_dims dims) {
    def_var(ncid, names.dims, NC_INT, {dims.rank});
    def_var(ncid, names.imask, NC_INT, {dims.size});
    for (const char* var : {names.center_lat, names.center_lon}) {
        put_text(ncid, def_var(ncid, var, NC_DOUBLE, {dims.size}), "units", g.center_units);
    }
    for (const char* var : {names.corner_lat, names.corner_lon}) {
        put_text(ncid, def_var(ncid, var, NC_DOUBLE, {dims.size, dims.corners}), "units",
                 g.corner_units);
    }
    def_var(ncid, names.area, NC_DOUBLE, {dims.size});
    def_var(ncid, names.frac, NC_DOUBLE, {dims.size});
}

void write_grid(int ncid, const grid_var_names& names, const stored_grid& g) {
    put(ncid, names.dims, g.dims);
    put(ncid, names.imask, g.mask);
    put(ncid, names.center_lat, g.center_lat);
    put(ncid, names.center_lon, g.center_lon);
    put(ncid, names.corner_lat, g.corner_lat);
    put(ncid, names.corner_lon, g.corner_lon);
    put(ncid, names.area, g.area);
    put(ncid, names.frac, g.frac);
}

} // namespace

void write_stored_weights(const std::string& path, const stored_weights& map,
                          const convention_names& names) {
    netcdf_file file = netcdf_file::create(path);
    const int ncid = file.id();
    put_text(ncid, NC_GLOBAL, "title", map.title);
    put_text(ncid, NC_GLOBAL, "normalization", map.normalization);
    put_text(ncid, NC_GLOBAL, "map_method", map.map_method);
    put_text(ncid, NC_GLOBAL, "conventions", names.conventions);
    put_text(ncid, NC_GLOBAL, names.source_grid, map.source.name);
    put_text(ncid, NC_GLOBAL, names.dest_grid, map.destination.name);

    const std::size_t num_wts = static_cast<std::size_t>(map.num_wts);
    // Braced initialisers are evaluated left to right, so the dimensions are created in the order
    // size, corners, rank. The cell count is the length of the mask, and the other per-cell arrays
    // must match it.
    const grid_dims src{
        def_dim(ncid, names.src_grid_size, map.source.mask.size()),
        def_dim(ncid, names.src_grid_corners, static_cast<std::size_t>(map.source.corners)),
        def_dim(ncid, names.src_grid_rank, map.source.dims.size())};
    const grid_dims dst{
        def_dim(ncid, names.dst_grid_size, map.destination.mask.size()),
        def_dim(ncid, names.dst_grid_corners, static_cast<std::size_t>(map.destination.corners)),
        def_dim(ncid, names.dst_grid_rank, map.destination.dims.size())};
    const int links = def_dim(ncid, names.num_links, map.num_links());
    // Defined in the split layout too, where no variable uses it: it records the number of weights
    // per link.
    const int weights_dim = def_dim(ncid, names.num_wgts, num_wts);
    define_grid(ncid, names.src, map.source, src);
    define_grid(ncid, names.dst, map.destination, dst);
    def_var(ncid, names.src_address, NC_INT, {links});
    def_var(ncid, names.dst_address, NC_INT, {links});
    // The package's layout keeps all weights of a link together; the other keeps the first
    // weight apart, with the others (if any) in a variable of their own.
    const bool split = names.later_weights != nullptr;
    if (!split) {
        def_var(ncid, names.weights, NC_DOUBLE, {links, weights_dim});
    } else {
        def_var(ncid, names.weights, NC_DOUBLE, {links});
    }
    // With 3 weights the second variable has 2 columns. With 1 weight its dimension would have
    // length 0, which netCDF takes as a request for an unlimited dimension, so neither is defined.
    if (split && num_wts > 1) {
        def_var(ncid, names.later_weights, NC_DOUBLE,
                {links, def_dim(ncid, names.later_weights_dim, num_wts - 1)});
    }
    // Ends define mode: the classic format accepts no variable data before this, so every
    // definition and attribute stands above it.
    check_netcdf(nc_enddef(ncid));

    write_grid(ncid, names.src, map.source);
    write_grid(ncid, names.dst, map.destination);
    put(ncid, names.src_address, map.src_address);
    put(ncid, names.dst_address, map.dst_address);
    // The condition must match the one used for the definitions, or put would look up a variable
    // that was never defined. For 10 links of 3 weights, the first part needs 10 values and the
    // later part 20.
    if (split && num_wts > 1) {
        const split_weights parts = split_link_weights(map.weights, num_wts);
        put(ncid, names.weights, parts.first);
        put(ncid, names.later_weights, parts.later);
    } else {
        // Also the split layout's first weights when there is one weight per link.
        put(ncid, names.weights, map.weights);
    }
    file.close();
}

} // namespace korva
