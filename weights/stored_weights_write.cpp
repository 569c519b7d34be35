/*
 * Writes a map held in memory as a netCDF file, in the layout that a table of names selects. The
 * work has two phases, as the library's define and data modes demand: attributes, dimensions and
 * variables are all declared first, and the arrays follow once the definition has ended. The
 * phases share no variable ids, since the data phase finds each variable again by its name; what
 * is put must therefore have been defined under the same condition. A library call that fails is
 * reported through the file's check with the item concerned.
 */
#include "stored_weights_write.hpp"

#include "link_weights.hpp"
#include "netcdf_file.hpp"

#include <netcdf.h>

#include <array>

namespace korva {

namespace {

// The length is passed explicitly, so no terminating null is stored. owner names the variable in a
// failure message; it stays empty for global attributes.
void put_text(const netcdf_file& file, int varid, const char* name, const std::string& text,
              std::string_view owner = {}) {
    file.check(nc_put_att_text(file.id(), varid, name, text.size(), text.data()), "write",
               {"attribute", name, owner});
}

int def_dim(const netcdf_file& file, const char* name, std::size_t length) {
    int id = 0;
    file.check(nc_def_dim(file.id(), name, length, &id), "define", {"dimension", name});
    return id;
}

// dims holds dimension ids with the slowest varying first, the order in which netCDF's C interface
// lays out an array.
int def_var(const netcdf_file& file, const char* name, nc_type type,
            std::initializer_list<int> dims) {
    int id = 0;
    file.check(
        nc_def_var(file.id(), name, type, static_cast<int>(dims.size()), std::data(dims), &id),
        "define", {"variable", name});
    return id;
}

// Defines the coordinate variable name, with its units.
void def_coordinate(const netcdf_file& file, const char* name, std::initializer_list<int> dims,
                    const std::string& units) {
    put_text(file, def_var(file, name, NC_DOUBLE, dims), "units", units, name);
}

// Writes the whole variable. The library takes as many values as the variable's dimensions
// multiply to and cannot see the vector's length, so values must hold at least that many.
void put(const netcdf_file& file, const char* name, const std::vector<std::int32_t>& values) {
    const netcdf_item var{"variable", name};
    int id = 0;
    file.check(nc_inq_varid(file.id(), name, &id), "find", var);
    file.check(nc_put_var_int(file.id(), id, values.data()), "write", var);
}

void put(const netcdf_file& file, const char* name, const std::vector<double>& values) {
    const netcdf_item var{"variable", name};
    int id = 0;
    file.check(nc_inq_varid(file.id(), name, &id), "find", var);
    file.check(nc_put_var_double(file.id(), id, values.data()), "write", var);
}

// The dimensions of one grid in the file.
struct grid_dims {
    // Dimension ids as def_dim returned them, not lengths.
    int size, corners, rank;
};

// Corners are laid out cell by cell: with 6 cells of 4 corners each corner array takes 24 values,
// the first 4 belonging to the first cell. Both variables of a pair carry the units, though
// read_grid takes them from the latitude alone.
void define_grid(const netcdf_file& file, const grid_var_names& names, const stored_grid& g,
                 grid_dims dims) {
    def_var(file, names.dims, NC_INT, {dims.rank});
    def_var(file, names.imask, NC_INT, {dims.size});
    def_coordinate(file, names.center_lat, {dims.size}, g.center_units);
    def_coordinate(file, names.center_lon, {dims.size}, g.center_units);
    def_coordinate(file, names.corner_lat, {dims.size, dims.corners}, g.corner_units);
    def_coordinate(file, names.corner_lon, {dims.size, dims.corners}, g.corner_units);
    def_var(file, names.area, NC_DOUBLE, {dims.size});
    def_var(file, names.frac, NC_DOUBLE, {dims.size});
}

// Needs the variables define_grid made and a definition that has ended.
void write_grid(const netcdf_file& file, const grid_var_names& names, const stored_grid& g) {
    put(file, names.dims, g.dims);
    put(file, names.imask, g.mask);
    put(file, names.center_lat, g.center_lat);
    put(file, names.center_lon, g.center_lon);
    put(file, names.corner_lat, g.corner_lat);
    put(file, names.corner_lon, g.corner_lon);
    put(file, names.area, g.area);
    put(file, names.frac, g.frac);
}

} // namespace

void write_stored_weights(const atomic_output& output, const stored_weights& map,
                          const convention_names& names) {
    netcdf_file file = netcdf_file::create(output, "output file");
    put_text(file, NC_GLOBAL, "title", map.title);
    put_text(file, NC_GLOBAL, "normalization", map.normalization);
    put_text(file, NC_GLOBAL, "map_method", map.map_method);
    put_text(file, NC_GLOBAL, "conventions", names.conventions);
    put_text(file, NC_GLOBAL, names.source_grid, map.source.name);
    put_text(file, NC_GLOBAL, names.dest_grid, map.destination.name);

    const std::size_t num_wts = static_cast<std::size_t>(map.num_wts);
    // Braced initialisers run from left to right, so the ids land in the member order size,
    // corners, rank. A 3 by 2 grid gives the size 6 and the rank 2.
    const grid_dims src{
        def_dim(file, names.src_grid_size, map.source.mask.size()),
        def_dim(file, names.src_grid_corners, static_cast<std::size_t>(map.source.corners)),
        def_dim(file, names.src_grid_rank, map.source.dims.size())};
    const grid_dims dst{
        def_dim(file, names.dst_grid_size, map.destination.mask.size()),
        def_dim(file, names.dst_grid_corners, static_cast<std::size_t>(map.destination.corners)),
        def_dim(file, names.dst_grid_rank, map.destination.dims.size())};
    const int links = def_dim(file, names.num_links, map.num_links());
    // Defined in the split layout too, where no variable uses it: read_grids_and_links takes the
    // number of weights per link from it.
    const int weights_dim = def_dim(file, names.num_wgts, num_wts);
    define_grid(file, names.src, map.source, src);
    define_grid(file, names.dst, map.destination, dst);
    def_var(file, names.src_address, NC_INT, {links});
    def_var(file, names.dst_address, NC_INT, {links});
    // The package's layout keeps all weights of a link together; the other keeps the first
    // weight apart, with the others (if any) in a variable of their own.
    const bool split = names.later_weights != nullptr;
    if (!split) {
        def_var(file, names.weights, NC_DOUBLE, {links, weights_dim});
    } else {
        def_var(file, names.weights, NC_DOUBLE, {links});
    }
    // With 3 weights per link the extra dimension has length 2. With one weight neither it nor the
    // variable is defined, and the reader then asks for neither.
    if (split && num_wts > 1) {
        def_var(file, names.later_weights, NC_DOUBLE,
                {links, def_dim(file, names.later_weights_dim, num_wts - 1)});
    }
    // The arrays can be put only after this, and everything above has to come before it.
    file.check(nc_enddef(file.id()), "end the definition of");

    write_grid(file, names.src, map.source);
    write_grid(file, names.dst, map.destination);
    // Addresses go out unconverted and must be 1-based in the map, since to_cell_indices subtracts
    // 1 when they are read.
    put(file, names.src_address, map.src_address);
    put(file, names.dst_address, map.dst_address);
    // The same condition as in the definition above; otherwise put would look up a variable that
    // does not exist.
    if (split && num_wts > 1) {
        const split_weights parts = split_link_weights(map.weights, num_wts);
        put(file, names.weights, parts.first);
        put(file, names.later_weights, parts.later);
    } else {
        // Also the split layout's first weights when there is one weight per link.
        put(file, names.weights, map.weights);
    }
    // The library may hold data back until the file is closed, so the content is complete only
    // after this call.
    file.close();
}

} // namespace korva
