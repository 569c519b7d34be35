#include "inprocess_run.hpp"

#include "main_flow.hpp"
#include "run_state.hpp"
#include "stopwatch.hpp"
#include "temp_dir.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace korva::bench {

namespace {

template <class T>
double bytes_of(const std::vector<T>& array) {
    return static_cast<double>(array.capacity() * sizeof(T));
}

template <class... Arrays>
double bytes_of(const Arrays&... arrays) {
    return (bytes_of(arrays) + ...);
}

double grid_bytes(const grid_description& g) {
    return bytes_of(g.dims, g.center_lat, g.center_lon, g.corner_lat, g.corner_lon, g.area, g.frac,
                    g.mask);
}

double trig_bytes(const trig_tables& t) {
    return bytes_of(t.coslat, t.sinlat, t.coslon, t.sinlon);
}

// The point set of the donor search, held while it runs: for each valid source cell its unit
// vector (three doubles), its cell index and the tree's index of it (32 bits each).
double donor_tree_bytes(const grid_description& source) {
    const auto valid = static_cast<double>(std::count(source.mask.begin(), source.mask.end(), 1));
    return valid * (3 * sizeof(double) + 2 * sizeof(std::uint32_t));
}

double work_bytes(const run_state& state, bool extrapolating) {
    const work_arrays& w = state.work;
    return bytes_of(w.source_coverage, w.result, w.frac_area, w.gradients.east_west,
                    w.gradients.north_south, w.gradients.cross, w.donors) +
           trig_bytes(w.source_trig) + trig_bytes(w.destination_trig) +
           (extrapolating ? donor_tree_bytes(state.weights.source) : 0.0);
}

run_sizes sizes_of(const run_state& state, bool extrapolating) {
    const weights_file& weights = state.weights;
    run_sizes s;
    s.grid1_size = static_cast<std::size_t>(weights.source.size);
    s.grid2_size = static_cast<std::size_t>(weights.destination.size);
    s.links = weights.links.source.size();
    s.num_wts = static_cast<std::size_t>(weights.links.num_wts);
    s.levels = static_cast<std::size_t>(state.input.ntime);
    s.second_order = needs_gradients(state.how);
    s.level_bytes = bytes_of(state.input.time);
    for (const level_slot& slot : state.slots) {
        std::visit(
            [&](const auto& values) {
                s.stored_value_bytes = sizeof(values[0]);
                s.level_bytes += bytes_of(values);
            },
            slot.stored.values);
        s.level_bytes += bytes_of(slot.widened);
    }
    s.link_bytes = bytes_of(weights.links.source, weights.links.destination, weights.links.weights);
    s.grid_bytes = grid_bytes(weights.source) + grid_bytes(weights.destination);
    s.work_bytes = work_bytes(state, extrapolating);
    s.payload_bytes = s.link_bytes + s.level_bytes + s.grid_bytes + s.work_bytes;
    return s;
}

// Times every step of the run as the time since the previous step ended, and takes the sizes
// of the run's arrays when it closes.
class phase_timer : public phase_hook {
  public:
    explicit phase_timer(bool extrapolating) : extrapolating_(extrapolating) {}

    void ended(run_phase phase, const run_state& state) override {
        const double seconds = clock_.lap();
        phase_times& t = result.times;
        switch (phase) {
        case run_phase::weights_read:
            if (state.weights.map_type == map_bicubic) {
                throw std::runtime_error("the benchmark runs no bicubic maps");
            }
            t.weights_read = seconds;
            break;
        case run_phase::input_read:
            t.input_read = seconds;
            break;
        case run_phase::work_arrays:
            t.work_arrays = seconds;
            break;
        case run_phase::output_definition:
            t.output_definition = seconds;
            break;
        case run_phase::source_mask_remap:
            t.source_mask_remap = seconds;
            break;
        case run_phase::donor_search:
            t.donor_search = seconds;
            break;
        case run_phase::level_read:
            t.level_reads.push_back(seconds);
            break;
        case run_phase::time_write:
            writes_ = seconds;
            break;
        case run_phase::widen:
            t.widen.push_back(seconds);
            break;
        case run_phase::gradients:
            t.gradients.push_back(seconds);
            break;
        case run_phase::remap:
            t.remap.push_back(seconds);
            break;
        case run_phase::finish:
            finish_ = seconds;
            break;
        case run_phase::source_mask:
            t.normalise_mask.push_back(finish_ + seconds);
            break;
        case run_phase::input_write:
            writes_ += seconds;
            break;
        case run_phase::field_write:
            t.level_writes.push_back(writes_ + seconds);
            break;
        case run_phase::close:
            t.close = seconds;
            t.writes = t.close;
            for (const double level : t.level_writes) {
                t.writes += level;
            }
            result.sizes = sizes_of(state, extrapolating_);
            break;
        }
    }

    inprocess_result result;

  private:
    bool extrapolating_;
    stopwatch clock_;
    double writes_ = 0.0; // of the current level so far
    double finish_ = 0.0;
};

} // namespace

inprocess_result run_inprocess(const std::filesystem::path& dir, bool extrapolating) {
    const testing::working_dir folder(dir);
    std::ostringstream messages;
    phase_timer timer(extrapolating);
    run_options options;
    options.hook = &timer;
    main_flow(extrapolating ? program::korva_use_extrap : program::korva_use, "korva_use_in",
              messages, options);
    const remap_inputs config = read_remap_inputs("korva_use_in");
    std::filesystem::remove(config.outfile);
    return timer.result;
}

} // namespace korva::bench
