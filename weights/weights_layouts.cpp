// The readers of the two weights-file conventions. Both hold the same content under other
// names, so one routine reads both, driven by a table of each convention's names; they
// differ only in how the weights are stored.

#include "weights_layouts.hpp"

#include "allocate.hpp"
#include "link_weights.hpp"
#include "message.hpp"
#include "netcdf_check.hpp"
#include "netcdf_file.hpp"
#include "netcdf_read.hpp"
#include "weights_checks.hpp"
#include "weights_rules.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <span>

namespace korva {

namespace {

// One grid of the file: its names, the ids of its variables, and where it is read to.
struct grid_ref {
    const char* label; // "grid1" or "grid2", as the unit warnings name it
    const char* grid;  // "source" or "destination", as the checks name it
    const grid_var_names& names;
    const char* rank_dim;
    grid_description& target;
    int dims_id = -1;
    int imask_id = -1;
    int center_lat_id = -1;
    int center_lon_id = -1;
    int corner_lat_id = -1;
    int corner_lon_id = -1;
    int area_id = -1;
    int frac_id = -1;
};

std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(n);
}

void allocate_grid(grid_ref& g) {
    grid_description& t = g.target;
    const std::size_t cells = count(t.size);
    allocate(t.dims, count(t.rank), g.names.dims);
    allocate(t.center_lat, cells, g.names.center_lat);
    allocate(t.center_lon, cells, g.names.center_lon);
    allocate(t.area, cells, g.names.area);
    allocate(t.frac, cells, g.names.frac);
    allocate(t.mask, cells, g.names.imask);
}

// The values of the buffer the corners are read through: the corners of a piece of cells that
// the library reads in one or two pieces of its own buffer, those of one cell at least.
std::size_t corner_piece(const grid_ref& a, const grid_ref& b) {
    constexpr std::size_t piece = netcdf_file::io_buffer_bytes / sizeof(double);
    const std::size_t row = std::max(count(a.target.corners), count(b.target.corners));
    const std::size_t most = std::max(count(a.target.size) * count(a.target.corners),
                                      count(b.target.size) * count(b.target.corners));
    return std::max(row, std::min(most, piece));
}

void look_up_grid_vars(const netcdf_file& file, grid_ref& g) {
    g.dims_id = read_var_id(file, g.names.dims);
    g.imask_id = read_var_id(file, g.names.imask);
    g.center_lat_id = read_var_id(file, g.names.center_lat);
    g.center_lon_id = read_var_id(file, g.names.center_lon);
    g.corner_lat_id = read_var_id(file, g.names.corner_lat);
    g.corner_lon_id = read_var_id(file, g.names.corner_lon);
    g.area_id = read_var_id(file, g.names.area);
    g.frac_id = read_var_id(file, g.names.frac);
}

// The units of a latitude and longitude pair are those of the latitude variable lat_id
// (called lat_name), of
// which only the first seven characters count: text beginning with "degrees" converts both
// arrays to radians, "radians" leaves them, anything else leaves them with a warning.
void apply_units_rule(const netcdf_file& file, int lat_id, const char* lat_name, std::string& units,
                      std::span<double> lat, std::span<double> lon, const std::string& pair,
                      std::ostream& out) {
    units = read_text_att(file, lat_id, "units", lat_name);
    const std::string_view first_seven = std::string_view(units).substr(0, 7);
    if (first_seven == "degrees") {
        degrees_into_radians(lat);
        degrees_into_radians(lon);
    } else if (first_seven != "radians") {
        print_line(out, "unknown units supplied for " + pair + " lat/lon: ");
        print_line(out, "proceeding assuming radians");
    }
}

// Reads the grid of g. Its corners are read and their units checked: kept in the grid when
// keep_corners says so, each array in one call, converted as the centres are; else read a
// piece of cells at a time through corners, which holds the corners of at least one cell, and
// not kept: on large grids they would be the largest arrays of the run.
void read_grid(const netcdf_file& file, grid_ref& g, std::span<double> corners, bool keep_corners,
               std::ostream& out) {
    grid_description& t = g.target;
    const std::array<std::size_t, 2> corner_shape{count(t.size), count(t.corners)};
    const std::string label = g.label;

    read_var(file, g.dims_id, g.names.dims, t.dims);
    std::vector<std::int32_t> mask_values;
    allocate(mask_values, count(t.size), g.names.imask);
    read_var(file, g.imask_id, g.names.imask, mask_values);
    read_var(file, g.center_lat_id, g.names.center_lat, t.center_lat);
    read_var(file, g.center_lon_id, g.names.center_lon, t.center_lon);
    apply_units_rule(file, g.center_lat_id, g.names.center_lat, t.units, t.center_lat, t.center_lon,
                     label + " center", out);
    if (keep_corners) {
        allocate(t.corner_lat, count(t.size) * count(t.corners), g.names.corner_lat);
        allocate(t.corner_lon, count(t.size) * count(t.corners), g.names.corner_lon);
        read_var(file, g.corner_lat_id, g.names.corner_lat, t.corner_lat, corner_shape);
        read_var(file, g.corner_lon_id, g.names.corner_lon, t.corner_lon, corner_shape);
    } else {
        read_var_through(file, g.corner_lat_id, g.names.corner_lat, corner_shape, corners);
        read_var_through(file, g.corner_lon_id, g.names.corner_lon, corner_shape, corners);
    }
    apply_units_rule(file, g.corner_lat_id, g.names.corner_lat, t.units, std::span(t.corner_lat),
                     std::span(t.corner_lon), label + " corner", out);
    read_var(file, g.area_id, g.names.area, t.area);
    read_var(file, g.frac_id, g.names.frac, t.frac);
    apply_mask_rule(mask_values, t.mask);
}

// The ids of the link variables of the file.
struct link_ids {
    int source = -1;
    int destination = -1;
    int weights = -1;
    int later_weights = -1; // second convention with more than one weight per link
};

} // namespace

void read_grids_and_links(netcdf_file& file, const convention_names& names, weights_file& weights,
                          std::ostream& out, kept_corners kept) {
    grid_ref src{"grid1", "source", names.src, names.src_grid_rank, weights.source};
    grid_ref dst{"grid2", "destination", names.dst, names.dst_grid_rank, weights.destination};
    remap_links& links = weights.links;

    const std::string source_name = read_text_att(file, NC_GLOBAL, names.source_grid);
    const std::string dest_name = read_text_att(file, NC_GLOBAL, names.dest_grid);
    print_line(out, " ");
    print_line(out, "Remapping between:", source_name);
    print_line(out, "and ", dest_name);
    print_line(out, " ");

    weights.source.size = read_dim_count(file, names.src_grid_size);
    weights.destination.size = read_dim_count(file, names.dst_grid_size);
    weights.source.corners = read_dim_count(file, names.src_grid_corners);
    weights.destination.corners = read_dim_count(file, names.dst_grid_corners);
    weights.source.rank = read_dim_count(file, names.src_grid_rank);
    weights.destination.rank = read_dim_count(file, names.dst_grid_rank);
    links.num_links = read_dim_count(file, names.num_links);
    links.num_wts = read_dim_count(file, names.num_wgts);
    const bool later_weights = names.later_weights != nullptr && links.num_wts > 1;
    if (later_weights) {
        require_dim(file, names.later_weights_dim);
    }
    // Checked before anything is read, so that links without weights are reported as such
    // and not by the shape of a weights variable.
    check_weight_count(links.num_wts, links.num_links, names.num_wgts);

    const std::size_t num_links = count(links.num_links);
    allocate_grid(src);
    allocate_grid(dst);
    // One buffer takes the corners of both grids in turn, of those that are not kept.
    const bool keep_destination = kept == kept_corners::destination;
    std::vector<double> corners;
    allocate(corners, corner_piece(src, keep_destination ? src : dst), "the grid corners");
    allocate(links.source, num_links, names.src_address);
    allocate(links.destination, num_links, names.dst_address);
    allocate(links.weights, num_links * count(links.num_wts), names.weights);

    look_up_grid_vars(file, src);
    look_up_grid_vars(file, dst);
    link_ids ids;
    ids.source = read_var_id(file, names.src_address);
    ids.destination = read_var_id(file, names.dst_address);
    ids.weights = read_var_id(file, names.weights);
    if (later_weights) {
        ids.later_weights = read_var_id(file, names.later_weights);
    }

    read_grid(file, src, corners, false, out);
    read_grid(file, dst, corners, keep_destination, out);
    read_var(file, ids.source, names.src_address, links.source);
    read_var(file, ids.destination, names.dst_address, links.destination);
    read_link_weights(file, names, ids.weights, ids.later_weights, num_links, count(links.num_wts),
                      links.weights);
    file.close();

    check_grid_shape(src.grid, weights.source.dims, weights.source.size, src.rank_dim,
                     src.names.dims);
    check_grid_shape(dst.grid, weights.destination.dims, weights.destination.size, dst.rank_dim,
                     dst.names.dims);
    to_cell_indices(links.source, weights.source.size, src.grid, names.src_address);
    to_cell_indices(links.destination, weights.destination.size, dst.grid, names.dst_address);
}

} // namespace korva
