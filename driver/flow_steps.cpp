/*
 * Chooses how the levels of a run are remapped, checks that the weights and source grid allow it,
 * sets up the working arrays and remaps single levels. The choice made by choose_level_remap
 * drives the rest: it decides which weight counts pass, whether gradient arrays exist and which
 * form of remap is called. The arrays must be allocated before the source mask or any level is
 * remapped, because both write into them.
 */
#include "flow_steps.hpp"

#include "allocate.hpp"
#include "donor_search.hpp"
#include "gradients.hpp"
#include "message.hpp"
#include "remap.hpp"
#include "stop.hpp"

#include <string>
#include <vector>

namespace korva {

namespace {

const char* map_name(std::int32_t map_type) {
    // Everything but conservative reads as bicubic, which holds because choose_level_remap gives
    // the second-order kinds to these two map types only.
    return map_type == map_conservative ? "conservative" : "bicubic";
}

} // namespace

level_remap choose_level_remap(std::int32_t map_type, bool fromregular) {
    if (map_type == map_conservative) {
        return fromregular ? level_remap::second_order : level_remap::first_order;
    }
    if (map_type == map_bicubic) {
        return fromregular ? level_remap::second_order_cross : level_remap::bicubic_impossible;
    }
    // Any other map type goes by first order, whatever fromregular says.
    return level_remap::first_order;
}

void check_second_order_is_possible(level_remap how, const grids& grid, const remap_vars& vars) {
    if (how != level_remap::second_order && how != level_remap::second_order_cross) {
        return;
    }
    // With num_wts 4 a conservative map stops while a bicubic one passes; with 3 both pass, and
    // with 1 both stop.
    const bool weights_fit = how == level_remap::second_order
                                 ? vars.num_wts == 3
                                 : vars.num_wts == 3 || vars.num_wts == 4;
    if (!weights_fit) {
        throw Stop("A second-order " + std::string(map_name(vars.map_type)) + " remap needs " +
                   (how == level_remap::second_order ? "3" : "3 or 4") +
                   " weights per link, the weights file has " + std::to_string(vars.num_wts));
    }
    // remap_level passes grid1_dims[0] and grid1_dims[1] to compute_gradients as the two extents,
    // so a second extent has to exist.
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
    // Any nonzero mask value becomes exactly 1, so a mask of 2 counts as 1.0, not 2.0, when
    // remap_source_mask carries it over.
    for (std::size_t i = 0; i < n1; ++i) {
        work.grid1_mask_int[i] = grid.grid1_mask[i] != 0 ? 1 : 0;
    }
    for (std::size_t i = 0; i < n2; ++i) {
        work.grid2_mask_int[i] = grid.grid2_mask[i] != 0 ? 1 : 0;
    }
    allocate(work.grid1_mask_grid2, n2, "grid1_mask_grid2");
    allocate(work.grid2_tmp, n2, "grid2_tmp");
    allocate(work.grid2_frac_area, n2, "grid2_frac_area");
    // For input stored as doubles grid1_level stays empty.
    if (!input.grid1_array.stored_as_double()) {
        allocate(work.grid1_level, n1, "grid1_level");
    }
    // All three arrays are allocated even for second_order, whose remap takes two, since
    // compute_gradients is handed the whole structure.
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

void remap_source_mask(work_arrays& work, const remap_vars& vars) {
    std::vector<double> mask;
    allocate(mask, work.grid1_mask_int.size(), "the source mask");
    for (std::size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<double>(work.grid1_mask_int[i]);
    }
    // Passing no gradients selects the first-order form, so this works even when the gradient
    // arrays were left empty.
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
        // The gradients belong to one level, so they are recomputed before each remap and
        // overwrite those of the level before.
        compute_gradients(level, grid.grid1_mask, grid.grid1_dims[0], grid.grid1_dims[1], g);
        remap(work.grid2_tmp, vars, level, g.grad1_lat, g.grad1_lon);
        return;
    case level_remap::second_order_cross:
        compute_gradients(level, grid.grid1_mask, grid.grid1_dims[0], grid.grid1_dims[1], g);
        remap(work.grid2_tmp, vars, level, g.grad1_lat, g.grad1_lon, g.grad1_latlon);
        return;
    case level_remap::bicubic_impossible:
        // The message is split: this half goes to out and the other half travels in the Stop.
        print_line(out, "Input grid is not regular, bicubic interpolation ");
        throw Stop("              is not possible : We stop ");
    }
}

} // namespace korva
