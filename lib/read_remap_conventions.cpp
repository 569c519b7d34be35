// The readers of the two weights-file conventions. Both hold the same content under other
// names, so one routine reads both, driven by a table of each convention's names; they
// differ only in how the weights are stored.

#include "remap_read.hpp"

#include "allocate.hpp"
#include "message.hpp"
#include "netcdf_check.hpp"
#include "netcdf_read.hpp"
#include "weights_checks.hpp"
#include "weights_conventions.hpp"

#include <netcdf.h>

#include <array>

namespace korva {

namespace {

// Degrees to radians, pi / 180 with pi taken as 3.14159265359: the double nearest to that
// quotient, which differs in its last digits from the quotient with pi to full precision.
constexpr double degrees_to_radians = 0.017453292519944444;

// One grid of the state, with its names and the ids of its items in the reader's state.
struct grid_ref {
    const char* label; // "grid1" or "grid2", as the unit warnings name it
    const char* grid;  // "source" or "destination", as the checks name it
    const grid_var_names& names;
    const char* rank_dim;
    std::int32_t& size;
    std::int32_t& rank;
    std::int32_t& corners;
    std::vector<std::int32_t>& dims;
    std::vector<double>& center_lat;
    std::vector<double>& center_lon;
    std::vector<double>& corner_lat;
    std::vector<double>& corner_lon;
    std::vector<double>& area;
    std::vector<double>& frac;
    std::vector<std::uint8_t>& mask;
    std::string& units;
    int& dims_id;
    int& imask_id;
    int& center_lat_id;
    int& center_lon_id;
    int& corner_lat_id;
    int& corner_lon_id;
    int& area_id;
    int& frac_id;
};

grid_ref source_grid(const convention_names& names, grids& g, remap_read& r) {
    return {"grid1",
            "source",
            names.src,
            names.src_grid_rank,
            g.grid1_size,
            g.grid1_rank,
            g.grid1_corners,
            g.grid1_dims,
            g.grid1_center_lat,
            g.grid1_center_lon,
            g.grid1_corner_lat,
            g.grid1_corner_lon,
            g.grid1_area,
            g.grid1_frac,
            g.grid1_mask,
            g.grid1_units,
            r.nc_srcgrddims_id,
            r.nc_srcgrdimask_id,
            r.nc_srcgrdcntrlat_id,
            r.nc_srcgrdcntrlon_id,
            r.nc_srcgrdcrnrlat_id,
            r.nc_srcgrdcrnrlon_id,
            r.nc_srcgrdarea_id,
            r.nc_srcgrdfrac_id};
}

grid_ref destination_grid(const convention_names& names, grids& g, remap_read& r) {
    return {"grid2",
            "destination",
            names.dst,
            names.dst_grid_rank,
            g.grid2_size,
            g.grid2_rank,
            g.grid2_corners,
            g.grid2_dims,
            g.grid2_center_lat,
            g.grid2_center_lon,
            g.grid2_corner_lat,
            g.grid2_corner_lon,
            g.grid2_area,
            g.grid2_frac,
            g.grid2_mask,
            g.grid2_units,
            r.nc_dstgrddims_id,
            r.nc_dstgrdimask_id,
            r.nc_dstgrdcntrlat_id,
            r.nc_dstgrdcntrlon_id,
            r.nc_dstgrdcrnrlat_id,
            r.nc_dstgrdcrnrlon_id,
            r.nc_dstgrdarea_id,
            r.nc_dstgrdfrac_id};
}

std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(n);
}

void allocate_grid(grid_ref& g) {
    const std::size_t cells = count(g.size);
    const std::size_t corner_values = cells * count(g.corners);
    allocate(g.dims, count(g.rank), g.names.dims);
    allocate(g.center_lat, cells, g.names.center_lat);
    allocate(g.center_lon, cells, g.names.center_lon);
    allocate(g.area, cells, g.names.area);
    allocate(g.frac, cells, g.names.frac);
    allocate(g.mask, cells, g.names.imask);
    allocate(g.corner_lat, corner_values, g.names.corner_lat);
    allocate(g.corner_lon, corner_values, g.names.corner_lon);
}

void look_up_grid_vars(int ncid, grid_ref& g) {
    g.dims_id = read_var_id(ncid, g.names.dims);
    g.imask_id = read_var_id(ncid, g.names.imask);
    g.center_lat_id = read_var_id(ncid, g.names.center_lat);
    g.center_lon_id = read_var_id(ncid, g.names.center_lon);
    g.corner_lat_id = read_var_id(ncid, g.names.corner_lat);
    g.corner_lon_id = read_var_id(ncid, g.names.corner_lon);
    g.area_id = read_var_id(ncid, g.names.area);
    g.frac_id = read_var_id(ncid, g.names.frac);
}

// The units of a latitude and longitude pair are those of the latitude variable lat_id, of
// which only the first seven characters count: text beginning with "degrees" converts both
// arrays to radians, "radians" leaves them, anything else leaves them with a warning.
void apply_units_rule(int ncid, int lat_id, std::string& units, std::vector<double>& lat,
                      std::vector<double>& lon, const std::string& pair, std::ostream& out) {
    units = read_text_att(ncid, lat_id, "units");
    const std::string_view first_seven = std::string_view(units).substr(0, 7);
    if (first_seven == "degrees") {
        for (double& value : lat) {
            value *= degrees_to_radians;
        }
        for (double& value : lon) {
            value *= degrees_to_radians;
        }
    } else if (first_seven != "radians") {
        print_line(out, "unknown units supplied for " + pair + " lat/lon: ");
        print_line(out, "proceeding assuming radians");
    }
}

// A cell takes part in the remapping exactly where its stored mask value is 1.
void apply_mask_rule(const std::vector<std::int32_t>& values, std::vector<std::uint8_t>& mask) {
    for (std::size_t c = 0; c < values.size(); ++c) {
        mask[c] = values[c] == 1 ? 1 : 0;
    }
}

void read_grid(int ncid, grid_ref& g, std::ostream& out) {
    const std::array<std::size_t, 2> corner_shape{count(g.size), count(g.corners)};
    const std::string label = g.label;

    read_var(ncid, g.dims_id, g.names.dims, g.dims);
    std::vector<std::int32_t> mask_values;
    allocate(mask_values, count(g.size), g.names.imask);
    read_var(ncid, g.imask_id, g.names.imask, mask_values);
    read_var(ncid, g.center_lat_id, g.names.center_lat, g.center_lat);
    read_var(ncid, g.center_lon_id, g.names.center_lon, g.center_lon);
    apply_units_rule(ncid, g.center_lat_id, g.units, g.center_lat, g.center_lon, label + " center",
                     out);
    read_var(ncid, g.corner_lat_id, g.names.corner_lat, g.corner_lat, corner_shape);
    read_var(ncid, g.corner_lon_id, g.names.corner_lon, g.corner_lon, corner_shape);
    apply_units_rule(ncid, g.corner_lat_id, g.units, g.corner_lat, g.corner_lon, label + " corner",
                     out);
    read_var(ncid, g.area_id, g.names.area, g.area);
    read_var(ncid, g.frac_id, g.names.frac, g.frac);
    apply_mask_rule(mask_values, g.mask);
}

// Weights 2 and up were read into the tail of wts, from position num_links on, num_wts - 1
// per link; this moves them to their places and puts the first weights before them. Each
// value moves down or stays, and link n's place ends at (n + 1) * num_wts, where the later
// weights of link n + 1 begin no earlier than num_links + (n + 1) * (num_wts - 1): copying
// forwards, link by link upwards, reads every value before anything overwrites it.
void merge_weights(std::vector<double>& wts, const std::vector<double>& first_weights,
                   std::size_t num_wts) {
    const std::size_t links = first_weights.size();
    const std::size_t later = num_wts - 1;
    std::size_t from = links;
    std::size_t to = 0;
    for (std::size_t n = 0; n < links; ++n) {
        wts[to++] = first_weights[n];
        for (std::size_t k = 0; k < later; ++k) {
            wts[to++] = wts[from++];
        }
    }
}

void read_weights(int ncid, const convention_names& names, const remap_read& reader,
                  remap_vars& vars) {
    const std::size_t links = count(vars.num_links_map1);
    const std::size_t num_wts = count(vars.num_wts);
    if (names.later_weights == nullptr) {
        const std::array<std::size_t, 2> shape{links, num_wts};
        read_var(ncid, reader.nc_rmpmatrix_id, names.weights, vars.wts_map1, shape);
    } else if (num_wts <= 1) {
        // With one weight per link the first weights are the whole weight array.
        read_var(ncid, reader.nc_rmpmatrix_id, names.weights, vars.wts_map1);
    } else {
        std::vector<double> first;
        allocate(first, links, names.weights);
        const std::array<std::size_t, 2> later_shape{links, num_wts - 1};
        read_var(ncid, reader.nc_rmpmatrix_id, names.weights, first);
        read_var(ncid, reader.nc_rmpmatrix2_id, names.later_weights,
                 std::span<double>(vars.wts_map1).subspan(links), later_shape);
        merge_weights(vars.wts_map1, first, num_wts);
    }
}

void read_weights_file(const convention_names& names, remap_read& reader, grids& grid,
                       remap_vars& vars, std::ostream& out) {
    const int ncid = reader.nc_file_id;
    grid_ref src = source_grid(names, grid, reader);
    grid_ref dst = destination_grid(names, grid, reader);

    const std::string source_name = read_text_att(ncid, NC_GLOBAL, names.source_grid);
    const std::string dest_name = read_text_att(ncid, NC_GLOBAL, names.dest_grid);
    print_line(out, " ");
    print_line(out, "Remapping between:", source_name);
    print_line(out, "and ", dest_name);
    print_line(out, " ");

    src.size = read_dim_count(ncid, names.src_grid_size, reader.nc_srcgrdsize_id);
    dst.size = read_dim_count(ncid, names.dst_grid_size, reader.nc_dstgrdsize_id);
    src.corners = read_dim_count(ncid, names.src_grid_corners, reader.nc_srcgrdcorn_id);
    dst.corners = read_dim_count(ncid, names.dst_grid_corners, reader.nc_dstgrdcorn_id);
    src.rank = read_dim_count(ncid, names.src_grid_rank, reader.nc_srcgrdrank_id);
    dst.rank = read_dim_count(ncid, names.dst_grid_rank, reader.nc_dstgrdrank_id);
    vars.num_links_map1 = read_dim_count(ncid, names.num_links, reader.nc_numlinks_id);
    vars.num_wts = read_dim_count(ncid, names.num_wgts, reader.nc_numwgts_id);
    const bool later_weights = names.later_weights != nullptr && vars.num_wts > 1;
    if (later_weights) {
        netcdf_error_handler(nc_inq_dimid(ncid, names.later_weights_dim, &reader.nc_numwgts1_id));
    }
    // Checked before anything is read, so that links without weights are reported as such
    // and not by the shape of a weights variable.
    check_weight_count(vars.num_wts, vars.num_links_map1, names.num_wgts);

    const std::size_t links = count(vars.num_links_map1);
    allocate_grid(src);
    allocate_grid(dst);
    allocate(vars.grid1_add_map1, links, names.src_address);
    allocate(vars.grid2_add_map1, links, names.dst_address);
    allocate(vars.wts_map1, links * count(vars.num_wts), names.weights);

    look_up_grid_vars(ncid, src);
    look_up_grid_vars(ncid, dst);
    reader.nc_srcgrdadd_id = read_var_id(ncid, names.src_address);
    reader.nc_dstgrdadd_id = read_var_id(ncid, names.dst_address);
    reader.nc_rmpmatrix_id = read_var_id(ncid, names.weights);
    if (later_weights) {
        reader.nc_rmpmatrix2_id = read_var_id(ncid, names.later_weights);
    }

    read_grid(ncid, src, out);
    read_grid(ncid, dst, out);
    read_var(ncid, reader.nc_srcgrdadd_id, names.src_address, vars.grid1_add_map1);
    read_var(ncid, reader.nc_dstgrdadd_id, names.dst_address, vars.grid2_add_map1);
    read_weights(ncid, names, reader, vars);
    netcdf_error_handler(nc_close(ncid));

    check_grid_shape(src.grid, src.dims, src.size, src.rank_dim, src.names.dims);
    check_grid_shape(dst.grid, dst.dims, dst.size, dst.rank_dim, dst.names.dims);
    to_cell_indices(vars.grid1_add_map1, src.size, src.grid, names.src_address);
    to_cell_indices(vars.grid2_add_map1, dst.size, dst.grid, names.dst_address);
}

} // namespace

void read_remap_korva(remap_read& reader, grids& grid, remap_vars& vars, std::ostream& out) {
    read_weights_file(korva_names, reader, grid, vars, out);
}

void read_remap_kob(remap_read& reader, grids& grid, remap_vars& vars, std::ostream& out) {
    read_weights_file(kob_names, reader, grid, vars, out);
}

} // namespace korva
