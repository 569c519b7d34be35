#include "main_flow.hpp"

#include "allocate.hpp"
#include "donor_search.hpp"
#include "gradients.hpp"
#include "grids.hpp"
#include "iounits.hpp"
#include "message.hpp"
#include "normalise.hpp"
#include "output_file.hpp"
#include "read_input_file.hpp"
#include "remap.hpp"
#include "remap_inputs.hpp"
#include "remap_read.hpp"
#include "remap_vars.hpp"
#include "stop.hpp"
#include "work_arrays.hpp"

#include <string>

namespace korva {

namespace {

// How each level is remapped, decided once from the map method and the configuration.
enum class level_remap {
    first_order,
    second_order,       // conservative: gradients along rows and columns
    second_order_cross, // bicubic: also the cross gradient
    bicubic_impossible, // bicubic on a grid not declared regular: stops at the first level
};

level_remap choose_level_remap(std::int32_t map_type, bool fromregular) {
    if (map_type == map_conservative) {
        return fromregular ? level_remap::second_order : level_remap::first_order;
    }
    if (map_type == map_bicubic) {
        return fromregular ? level_remap::second_order_cross : level_remap::bicubic_impossible;
    }
    return level_remap::first_order;
}

const char* map_name(std::int32_t map_type) {
    return map_type == map_conservative ? "conservative" : "bicubic";
}

// A second-order remap needs the gradients of a grid of rows and columns, and the weights its
// formula multiplies them with; without them it would write a field of zeros, or read a
// gradient that was never computed, as if it were a result.
void check_second_order_is_possible(level_remap how, const grids& grid, const remap_vars& vars) {
    if (how != level_remap::second_order && how != level_remap::second_order_cross) {
        return;
    }
    const bool weights_fit = how == level_remap::second_order
                                 ? vars.num_wts == 3
                                 : vars.num_wts == 3 || vars.num_wts == 4;
    if (!weights_fit) {
        throw Stop("A second-order " + std::string(map_name(vars.map_type)) + " remap needs " +
                   (how == level_remap::second_order ? "3" : "3 or 4") +
                   " weights per link, the weights file has " + std::to_string(vars.num_wts));
    }
    if (grid.grid1_rank < 2) {
        throw Stop("A second-order " + std::string(map_name(vars.map_type)) +
                   " remap needs a source grid of rows and columns, the source grid has rank " +
                   std::to_string(grid.grid1_rank));
    }
}

void allocate_work_arrays(work_arrays& work, program which, level_remap how, const grids& grid,
                          const read_input_file& input) {
    const auto n1 = static_cast<std::size_t>(grid.grid1_size);
    const auto n2 = static_cast<std::size_t>(grid.grid2_size);
    allocate(work.grid1_mask_int, n1, "grid1_mask_int");
    allocate(work.grid2_mask_int, n2, "grid2_mask_int");
    for (std::size_t i = 0; i < n1; ++i) {
        work.grid1_mask_int[i] = grid.grid1_mask[i] != 0 ? 1 : 0;
    }
    for (std::size_t i = 0; i < n2; ++i) {
        work.grid2_mask_int[i] = grid.grid2_mask[i] != 0 ? 1 : 0;
    }
    allocate(work.grid1_mask_grid2, n2, "grid1_mask_grid2");
    allocate(work.grid2_tmp, n2, "grid2_tmp");
    allocate(work.grid2_frac_area, n2, "grid2_frac_area");
    if (!input.grid1_array.stored_as_double()) {
        allocate(work.grid1_level, n1, "grid1_level");
    }
    if (how == level_remap::second_order || how == level_remap::second_order_cross) {
        allocate(work.gradients.grad1_lat, n1, "grad1_lat");
        allocate(work.gradients.grad1_lon, n1, "grad1_lon");
        allocate(work.gradients.grad1_latlon, n1, "grad1_latlon");
    }
    if (which == program::korva_use_extrap) {
        fill_trig_tables(work.grid1_trig, grid.grid1_center_lat, grid.grid1_center_lon);
        fill_trig_tables(work.grid2_trig, grid.grid2_center_lat, grid.grid2_center_lon);
    }
}

// Carries the source mask, as 1.0 and 0.0, onto the destination grid, first order whatever the
// map: a destination cell that no active source cell reaches gets exactly 0.
void remap_source_mask(work_arrays& work, const remap_vars& vars) {
    std::vector<double> mask;
    allocate(mask, work.grid1_mask_int.size(), "the source mask");
    for (std::size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<double>(work.grid1_mask_int[i]);
    }
    remap(work.grid1_mask_grid2, vars, mask);
}

void remap_level(level_remap how, std::span<const double> level, work_arrays& work,
                 const grids& grid, const remap_vars& vars, std::ostream& out) {
    gradient_arrays& g = work.gradients;
    switch (how) {
    case level_remap::first_order:
        remap(work.grid2_tmp, vars, level);
        return;
    case level_remap::second_order:
        compute_gradients(level, grid.grid1_mask, grid.grid1_dims[0], grid.grid1_dims[1], g);
        remap(work.grid2_tmp, vars, level, g.grad1_lat, g.grad1_lon);
        return;
    case level_remap::second_order_cross:
        compute_gradients(level, grid.grid1_mask, grid.grid1_dims[0], grid.grid1_dims[1], g);
        remap(work.grid2_tmp, vars, level, g.grad1_lat, g.grad1_lon, g.grad1_latlon);
        return;
    case level_remap::bicubic_impossible:
        print_line(out, "Input grid is not regular, bicubic interpolation ");
        throw Stop("              is not possible : We stop ");
    }
}

// Everything after the output file is defined: the source-mask remap, the donor search of
// korva_use_extrap, and every level remapped, finished and written.
void remap_levels(program which, level_remap how, const grids& grid, const remap_vars& vars,
                  read_input_file& input, work_arrays& work, const output_file& output,
                  std::ostream& out, progress_target progress) {
    remap_source_mask(work, vars);
    if (which == program::korva_use_extrap) {
        find_donors(work.grid1_add_nearest, work.grid1_trig, work.grid2_trig, work.grid1_mask_int,
                    work.grid2_mask_int, work.grid1_mask_grid2, progress);
    }

    const auto ntime = static_cast<std::size_t>(input.ntime);
    korva::progress levels(progress, "remapped", "levels", ntime);
    for (std::size_t n = 0; n < ntime; ++n) {
        write_time(output, n, input.time[n]);
        const std::span<double> level = input.grid1_array.level(n, work.grid1_level);
        remap_level(how, level, work, grid, vars, out);
        normalise(work.grid2_tmp, vars.map_type, vars.norm_opt, grid, work.grid2_frac_area);
        if (which == program::korva_use_extrap) {
            fill_from_donors(work.grid2_tmp, work.grid1_add_nearest, work.grid2_mask_int,
                             work.grid1_mask_grid2, level);
        } else {
            mask_destination(work.grid2_tmp, work.grid2_mask_int, work.grid1_mask_grid2);
        }
        write_field(output, n, grid, work.grid2_tmp);
        mask_source(level, work.grid1_mask_int);
        write_input(output, n, grid, level);
        levels.advance(n + 1);
    }
}

} // namespace

void main_flow(program which, const std::filesystem::path& config_path, std::ostream& out,
               progress_target progress) {
    iounits units;
    grids grid;
    remap_vars vars;
    remap_read reader;
    read_input_file input;
    work_arrays work;
    output_file output;

    const remap_inputs config = read_remap_inputs(config_path, units);
    input.invertlat = config.invertlat;
    echo_remap_inputs(out, config);

    std::string weights_title;
    read_remap(weights_title, config.remap_wgt, reader, grid, vars, out);
    const level_remap how = choose_level_remap(vars.map_type, config.fromregular);
    check_second_order_is_possible(how, grid, vars);

    read_input(config.infile, config.var, input, grid, out);
    allocate_work_arrays(work, which, how, grid, input);

    output_request request;
    request.outfile = config.outfile;
    request.var = config.var;
    request.weights_title = weights_title;
    request.infile = config.infile;
    request.remap_wgt = config.remap_wgt;
    request.announce = which == program::korva_use;
    define_output(output, request, grid, input, out);

    // From here on a stop leaves the output file open as far as it was written; the library
    // must then hand over what it still buffers, or the file would lack it.
    try {
        remap_levels(which, how, grid, vars, input, work, output, out, progress);
    } catch (...) {
        flush_output(output);
        throw;
    }
    close_output(output);
}

} // namespace korva
