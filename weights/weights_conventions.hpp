#pragma once

namespace korva {

// The two layouts of a weights file: the same content under other names, the second with the
// first weight of each link apart from the others.

// The names of one grid's variables.
struct grid_var_names {
    const char* dims;
    const char* imask;
    const char* center_lat; // carries the units of both centre arrays
    const char* center_lon;
    const char* corner_lat; // carries the units of both corner arrays
    const char* corner_lon;
    const char* area;
    const char* frac;
};

// The names of one convention: global attributes, dimensions and variables.
struct convention_names {
    const char* conventions; // the value of the global attribute conventions
    const char* source_grid; // global attributes naming the grids
    const char* dest_grid;
    const char* src_grid_size; // dimensions, in the order they are looked up
    const char* dst_grid_size;
    const char* src_grid_corners;
    const char* dst_grid_corners;
    const char* src_grid_rank;
    const char* dst_grid_rank;
    const char* num_links;
    const char* num_wgts;
    grid_var_names src;
    grid_var_names dst;
    const char* src_address;
    const char* dst_address;
    // All weights of each link, (num_links, num_wgts); or, when later_weights is set, the
    // first weight of each link, (num_links).
    const char* weights;
    // Weights 2 and up, (num_links, num_wgts - 1), over the dimension later_weights_dim; both
    // are required only with more than one weight per link. Null for the package convention.
    const char* later_weights;
    const char* later_weights_dim;
};

inline constexpr convention_names korva_names{
    "KORVA",
    "source_grid",
    "dest_grid",
    "src_grid_size",
    "dst_grid_size",
    "src_grid_corners",
    "dst_grid_corners",
    "src_grid_rank",
    "dst_grid_rank",
    "num_links",
    "num_wgts",
    {"src_grid_dims", "src_grid_imask", "src_grid_center_lat", "src_grid_center_lon",
     "src_grid_corner_lat", "src_grid_corner_lon", "src_grid_area", "src_grid_frac"},
    {"dst_grid_dims", "dst_grid_imask", "dst_grid_center_lat", "dst_grid_center_lon",
     "dst_grid_corner_lat", "dst_grid_corner_lon", "dst_grid_area", "dst_grid_frac"},
    "src_address",
    "dst_address",
    "remap_matrix",
    nullptr,
    nullptr,
};

inline constexpr convention_names kob_names{
    "TELV-KOB",
    "domain_a",
    "domain_b",
    "n_a",
    "n_b",
    "nv_a",
    "nv_b",
    "src_grid_rank",
    "dst_grid_rank",
    "n_s",
    "num_wgts",
    {"src_grid_dims", "mask_a", "yc_a", "xc_a", "yv_a", "xv_a", "area_a", "frac_a"},
    {"dst_grid_dims", "mask_b", "yc_b", "xc_b", "yv_b", "xv_b", "area_b", "frac_b"},
    "col",
    "row",
    "S",
    "S2",
    "num_wgts1",
};

} // namespace korva
