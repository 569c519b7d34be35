/*
 * Runs one program from its configuration file to the closed output file. The configuration names
 * the weights and input files; the weights fix the grids and the way levels are remapped, and the
 * input supplies the levels. Checks and allocations are done before the output is defined, so that
 * a stop in them comes before any output. The level loop then passes each level through the shared
 * working arrays, which the next level overwrites.
 */
#include "main_flow.hpp"

#include "donor_search.hpp"
#include "flow_steps.hpp"
#include "grids.hpp"
#include "iounits.hpp"
#include "normalise.hpp"
#include "output_file.hpp"
#include "read_input_file.hpp"
#include "remap_inputs.hpp"
#include "remap_read.hpp"
#include "remap_vars.hpp"
#include "work_arrays.hpp"

#include <string>

namespace korva {

namespace {

// Everything after the output file is defined: the source-mask remap, the donor search of
// korva_use_extrap, and every level remapped, finished and written.
void remap_levels(program which, level_remap how, const grids& grid, const remap_vars& vars,
                  read_input_file& input, work_arrays& work, const output_file& output,
                  std::ostream& out, progress_target progress) {
    // The coverage left in grid1_mask_grid2 is read by the donor search and by the finish of every
    // level, so it has to be computed first.
    remap_source_mask(work, vars);
    if (which == program::korva_use_extrap) {
        find_donors(work.grid1_add_nearest, work.grid1_trig, work.grid2_trig, work.grid1_mask_int,
                    work.grid2_mask_int, work.grid1_mask_grid2, progress);
    }

    const auto ntime = static_cast<std::size_t>(input.ntime);
    korva::progress levels(progress, "remapped", "levels", ntime);
    for (std::size_t n = 0; n < ntime; ++n) {
        // The time is written before the remap, so a level that stops in remap_level, as an
        // impossible bicubic map does at level 0, has already had its time written.
        write_time(output, n, input.time[n]);
        const std::span<double> level = input.grid1_array.level(n, work.grid1_level);
        remap_level(how, level, work, grid, vars, out);
        // Normalising comes before the fill or the mask, which put in source values or missing
        // values that must not be divided.
        normalise(work.grid2_tmp, vars.map_type, vars.norm_opt, grid, work.grid2_frac_area);
        if (which == program::korva_use_extrap) {
            fill_from_donors(work.grid2_tmp, work.grid1_add_nearest, work.grid2_mask_int,
                             work.grid1_mask_grid2, level);
        } else {
            mask_destination(work.grid2_tmp, work.grid2_mask_int, work.grid1_mask_grid2);
        }
        write_field(output, n, grid, work.grid2_tmp);
        // This overwrites level in place, so it has to follow the remap and the donor fill, which
        // both read the source values, and precede write_input, which writes the masked level.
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
    // Set before read_input, which receives input with the row order already chosen.
    input.invertlat = config.invertlat;
    echo_remap_inputs(out, config);

    std::string weights_title;
    read_remap(weights_title, config.remap_wgt, reader, grid, vars, out);
    const level_remap how = choose_level_remap(vars.map_type, config.fromregular);
    // Both the choice and the check need the map type, weight count and grid rank that read_remap
    // has just filled in.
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
        // The exception is rethrown after the flush, so the caller still learns why the run
        // stopped.
        flush_output(output);
        throw;
    }
    close_output(output);
}

} // namespace korva
