#include "inprocess_run.hpp"

#include "donor_search.hpp"
#include "flow_steps.hpp"
#include "gradients.hpp"
#include "grids.hpp"
#include "iounits.hpp"
#include "normalise.hpp"
#include "output_file.hpp"
#include "read_input_file.hpp"
#include "remap.hpp"
#include "remap_inputs.hpp"
#include "remap_read.hpp"
#include "remap_vars.hpp"
#include "stopwatch.hpp"
#include "work_arrays.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace korva::bench {

namespace {

constexpr const char* scratch_output = "bench_inprocess.nc";

template <class T>
double bytes_of(const std::vector<T>& array) {
    return static_cast<double>(array.capacity() * sizeof(T));
}

template <class... Arrays>
double bytes_of(const Arrays&... arrays) {
    return (bytes_of(arrays) + ...);
}

double grid_bytes(const grids& g) {
    return bytes_of(g.grid1_dims, g.grid2_dims, g.grid1_center_lat, g.grid1_center_lon,
                    g.grid2_center_lat, g.grid2_center_lon, g.grid1_corner_lat, g.grid1_corner_lon,
                    g.grid2_corner_lat, g.grid2_corner_lon, g.grid1_area, g.grid2_area,
                    g.grid1_frac, g.grid2_frac, g.grid1_mask, g.grid2_mask);
}

double trig_bytes(const trig_tables& t) {
    return bytes_of(t.coslat, t.sinlat, t.coslon, t.sinlon);
}

// The point set of the donor search, held while it runs: for each valid source cell its unit
// vector (three doubles), its cell index and the tree's index of it (32 bits each).
double donor_tree_bytes(const work_arrays& w) {
    const auto valid =
        static_cast<double>(std::count(w.grid1_mask_int.begin(), w.grid1_mask_int.end(), 1));
    return valid * (3 * sizeof(double) + 2 * sizeof(std::uint32_t));
}

double work_bytes(const work_arrays& w, bool extrapolating) {
    return bytes_of(w.grid1_mask_int, w.grid2_mask_int, w.grid1_mask_grid2, w.grid2_tmp,
                    w.grid2_frac_area, w.grid1_level, w.gradients.grad1_lat, w.gradients.grad1_lon,
                    w.gradients.grad1_latlon, w.grid1_add_nearest) +
           trig_bytes(w.grid1_trig) + trig_bytes(w.grid2_trig) +
           (extrapolating ? donor_tree_bytes(w) : 0.0);
}

// Makes dir the working directory while it lives.
class inside {
  public:
    explicit inside(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~inside() { std::filesystem::current_path(previous_); }
    inside(const inside&) = delete;
    inside& operator=(const inside&) = delete;

  private:
    std::filesystem::path previous_;
};

} // namespace

inprocess_result run_inprocess(const std::filesystem::path& dir, bool extrapolating) {
    const inside folder(dir);
    iounits units;
    grids grid;
    remap_vars vars;
    remap_read reader;
    read_input_file input;
    work_arrays work;
    output_file output;
    std::ostringstream messages;
    inprocess_result result;
    phase_times& t = result.times;

    const remap_inputs config = read_remap_inputs("korva_use_in", units);
    input.invertlat = config.invertlat;
    std::string weights_title;
    stopwatch clock;
    read_remap(weights_title, config.remap_wgt, reader, grid, vars, messages);
    t.weights_read = clock.lap();
    if (vars.map_type == map_bicubic) {
        throw std::runtime_error("the benchmark runs no bicubic maps");
    }
    const level_remap how = choose_level_remap(vars.map_type, config.fromregular);
    const bool second_order = how == level_remap::second_order;

    read_input(config.infile, config.var, input, grid, messages);
    t.input_read = clock.lap();
    allocate_work_arrays(work, extrapolating ? program::korva_use_extrap : program::korva_use, how,
                         grid, input);
    t.work_arrays = clock.lap();

    output_request request;
    request.outfile = scratch_output;
    request.var = config.var;
    request.weights_title = weights_title;
    request.infile = config.infile;
    request.remap_wgt = config.remap_wgt;
    request.announce = !extrapolating;
    define_output(output, request, grid, input, messages);
    t.output_definition = clock.lap();

    remap_source_mask(work, vars);
    t.source_mask_remap = clock.lap();
    if (extrapolating) {
        find_donors(work.grid1_add_nearest, work.grid1_trig, work.grid2_trig, work.grid1_mask_int,
                    work.grid2_mask_int, work.grid1_mask_grid2);
        t.donor_search = clock.lap();
    }

    gradient_arrays& g = work.gradients;
    for (std::size_t n = 0; n < static_cast<std::size_t>(input.ntime); ++n) {
        clock.lap();
        write_time(output, n, input.time[n]);
        double writes = clock.lap();
        const std::span<double> level = input.grid1_array.level(n, work.grid1_level);
        t.widen.push_back(clock.lap());
        if (second_order) {
            compute_gradients(level, grid.grid1_mask, grid.grid1_dims[0], grid.grid1_dims[1], g);
            t.gradients.push_back(clock.lap());
            remap(work.grid2_tmp, vars, level, g.grad1_lat, g.grad1_lon);
        } else {
            remap(work.grid2_tmp, vars, level);
        }
        t.remap.push_back(clock.lap());
        normalise(work.grid2_tmp, vars.map_type, vars.norm_opt, grid, work.grid2_frac_area);
        if (extrapolating) {
            fill_from_donors(work.grid2_tmp, work.grid1_add_nearest, work.grid2_mask_int,
                             work.grid1_mask_grid2, level);
        } else {
            mask_destination(work.grid2_tmp, work.grid2_mask_int, work.grid1_mask_grid2);
        }
        double normalise_mask = clock.lap();
        write_field(output, n, grid, work.grid2_tmp);
        writes += clock.lap();
        mask_source(level, work.grid1_mask_int);
        normalise_mask += clock.lap();
        write_input(output, n, grid, level);
        writes += clock.lap();
        t.normalise_mask.push_back(normalise_mask);
        t.level_writes.push_back(writes);
    }
    clock.lap();
    close_output(output);
    t.close = clock.lap();
    t.writes = t.close;
    for (const double level : t.level_writes) {
        t.writes += level;
    }
    std::filesystem::remove(scratch_output);

    run_sizes& s = result.sizes;
    s.grid1_size = static_cast<std::size_t>(grid.grid1_size);
    s.grid2_size = static_cast<std::size_t>(grid.grid2_size);
    s.links = vars.grid1_add_map1.size();
    s.num_wts = static_cast<std::size_t>(vars.num_wts);
    s.levels = static_cast<std::size_t>(input.ntime);
    s.second_order = second_order;
    std::visit(
        [&](const auto& values) {
            s.stored_value_bytes = sizeof(values[0]);
            s.field_bytes = bytes_of(values) + bytes_of(input.time);
        },
        input.grid1_array.values);
    s.link_bytes = bytes_of(vars.grid1_add_map1, vars.grid2_add_map1, vars.wts_map1);
    s.grid_bytes = grid_bytes(grid);
    s.work_bytes = work_bytes(work, extrapolating);
    s.payload_bytes = s.link_bytes + s.field_bytes + s.grid_bytes + s.work_bytes;
    return result;
}

} // namespace korva::bench
