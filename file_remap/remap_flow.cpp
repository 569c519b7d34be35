#include "remap_flow.hpp"

#include "atomic_output.hpp"
#include "destination_coordinates.hpp"
#include "file_jobs.hpp"
#include "file_levels.hpp"
#include "file_plan.hpp"
#include "file_schema.hpp"
#include "format_limits.hpp"
#include "grid_order.hpp"
#include "history_line.hpp"
#include "import_flow.hpp"
#include "input_grid_order.hpp"
#include "level_compute.hpp"
#include "level_pipeline.hpp"
#include "level_worker.hpp"
#include "message.hpp"
#include "output_writer.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"
#include "weights_read.hpp"

#include <netcdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace korva {

namespace {

// How the levels are computed: shared out over a team, one level at a time beside the I/O
// thread, or in lanes, each lane a level.
struct level_compute_threads {
    work_arrays work;
    level_buffers buffers;
    std::unique_ptr<level_worker> worker;
    std::unique_ptr<thread_team> team;
    std::vector<level_lane> lanes; // none: the levels are shared out over team
};

// What every file of a run shares: the map, how its levels are remapped, the destination's
// coordinates, the compute's arrays and threads (started for the first file of each process,
// with processes processes remapping side by side), the files the outputs must never replace.
struct remap_run {
    const remap_options& options;
    progress_target progress;
    weights_file weights;
    level_plan plan;
    destination_coordinates destination;
    std::optional<unsigned> threads; // as KORVA_THREADS asks
    unsigned processes = 1;
    std::optional<level_compute_threads> compute;
    std::vector<read_file> reads;
    std::string history;
};

// The map as the weights reader reads it, with the destination grid's corners; another
// generator's map (without the attributes the reader needs, or with --method or
// --normalization), as korva_import reads it. With --quiet the lines go only where it stops.
weights_read read_map(const remap_options& options, std::ostream& out) {
    std::ostringstream held;
    std::ostream& lines = options.quiet ? held : out;
    try {
        if (!options.method && !options.normalization) {
            const file_watch watch = watch_netcdf_file(options.map, "weights file");
            if (has_reader_attributes(watch)) {
                return read_weights(watch, lines, kept_corners::destination);
            }
        }
        import_options imported;
        imported.in = options.map;
        imported.method = options.method;
        imported.normalization = options.normalization;
        imported.force = options.force;
        return import_in_memory(imported, lines, kept_corners::destination);
    } catch (...) {
        out << held.str();
        throw;
    }
}

// How the levels are remapped: a conservative map of three weights per link and a bicubic
// map second order where the source grid is a regular longitude-latitude grid (a bicubic map
// on another grid stops), unless --first-order; every other map first order.
level_remap remap_order(const remap_options& options, const weights_file& weights) {
    const bool second_order_map =
        (weights.map_type == map_conservative && weights.links.num_wts == 3) ||
        weights.map_type == map_bicubic;
    if (options.first_order || !second_order_map) {
        return level_remap::first_order;
    }
    const level_remap order =
        choose_level_remap(weights.map_type, is_regular_lon_lat(weights.source));
    refuse_impossible_remap(order);
    check_second_order_is_possible(order, weights);
    return order;
}

// The files that the outputs must never replace: the map and every input, where it exists.
std::vector<read_file> files_read(const remap_options& options,
                                  const std::optional<read_file>& map) {
    std::vector<read_file> reads;
    if (map) {
        reads.push_back(*map);
    }
    for (const std::string& input : options.inputs) {
        struct stat status {};
        if (stat(netcdf_library_path(input).c_str(), &status) == 0) {
            reads.push_back({"input file", input, identity_of(status)});
        }
    }
    return reads;
}

void require_output_folder(const remap_options& options) {
    if (!options.output_dir) {
        return;
    }
    const std::string& folder = *options.output_dir;
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0) {
        throw Stop("Cannot write into the output folder " + folder + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        throw Stop("The output folder " + folder + " is not a folder");
    }
}

output_format format_of(int format) {
    switch (format) {
    case NC_FORMAT_64BIT_OFFSET:
        return output_format::offset64;
    case NC_FORMAT_CDF5:
        return output_format::data64;
    case NC_FORMAT_NETCDF4:
        return output_format::netcdf4;
    case NC_FORMAT_NETCDF4_CLASSIC:
        return output_format::netcdf4_classic;
    default:
        return output_format::classic;
    }
}

// The order of the rows and columns of the remapped variables of the file, with a line for
// each that the grid's order differs from.
field_grid_order grid_order_of(const netcdf_file& in, const file_schema& schema,
                               const file_plan& plan, const remap_run& run, const std::string& what,
                               std::ostream& out) {
    const std::vector<std::size_t>& grid = plan.grid_dims;
    const int lat_dimid = grid.size() == 2 ? schema.dims[grid[0]].id : -1;
    const int lon_dimid = schema.dims[grid.back()].id;
    std::string var;
    for (const planned_variable& v : plan.variables) {
        if (v.role == variable_role::remapped) {
            var = v.name;
            break;
        }
    }
    const grid_description& source = run.weights.source;
    field_grid_order order = read_grid_order(in, var.c_str(), lat_dimid, lon_dimid, source, what);
    if (!run.options.quiet && order.rows_reversed) {
        print_line(out, rows_against_the_grid(*order.lat, what, source),
                   ": its rows are read in the grid's order");
    }
    if (!run.options.quiet && order.column_shift != 0) {
        print_line(out, columns_against_the_grid(*order.lon, what, order.column_shift, source),
                   ": its columns are read from the grid's first");
    }
    return order;
}

// The working arrays and buffers of the levels, every level of every file may hold missing
// values (NaN at least) and is widened; the threads, started once for the run as the run
// programs start them: a team, or as many lanes as compute threads where the levels are small.
level_compute_threads start_compute(const remap_run& run, std::ostream& out) {
    const weights_file& weights = run.weights;
    const fill_rule fill = run.plan.fill;
    const level_remap order = run.plan.order;
    const progress_target progress = run.progress;
    const auto n1 = static_cast<std::size_t>(weights.source.size);
    const auto n2 = static_cast<std::size_t>(weights.destination.size);
    const std::size_t work = level_work(weights);
    const unsigned asked = compute_threads(run.threads, work, run.processes);
    level_compute_threads compute;
    // The team prepares the levels of the lanes too.
    compute.team = std::make_unique<thread_team>(asked);
    if (const std::string shortfall = compute.team->shortfall(); !shortfall.empty()) {
        print_line(out, shortfall);
    }
    const auto prepare = [&](work_arrays& arrays, level_buffers& buffers) {
        allocate_work_arrays(arrays, fill, order, weights, {.missing_data = true});
        buffers = allocate_level_buffers(n1, n2, true);
        prepare_levels(fill, weights, arrays, progress, {}, compute.team.get());
    };
    if (asked > 1 && work <= lane_level_work) {
        compute.lanes.resize(asked);
        for (level_lane& lane : compute.lanes) {
            prepare(lane.work, lane.buffers);
            lane.worker = std::make_unique<level_worker>(asked);
        }
        return compute;
    }
    compute.worker = std::make_unique<level_worker>(asked);
    prepare(compute.work, compute.buffers);
    return compute;
}

// Remaps the file path, its lines written on lines.
void remap_file(remap_run& run, const std::string& path, std::ostream& lines) {
    const remap_options& options = run.options;
    const file_watch watch = watch_netcdf_file(path, "input file");
    const std::string what = watch.description();
    std::optional<file_schema> schema;
    std::optional<file_plan> plan;
    std::optional<field_grid_order> order;
    netcdf_file in;
    {
        const crash_context reading(watch.crash_note());
        in = netcdf_file::open(watch);
        schema = read_schema(in);
        plan = plan_file({*schema, what, run.weights.source, run.destination, options.variables,
                          run.history, options.deflate});
        if (!options.quiet) {
            for (const std::string& line : plan->notes) {
                print_line(lines, line);
            }
        }
        order = grid_order_of(in, *schema, *plan, run, what, lines);
    }
    const output_format format = options.format.value_or(format_of(schema->format));
    refuse_what_the_format_lacks(*schema, *plan, format, what);
    if (options.deflate && !hdf5_based(format) && !options.quiet) {
        print_line(lines, "The output of ", what, " is not compressed: its format ",
                   format_word(format), " does not compress");
    }
    if (!run.compute) {
        run.compute = start_compute(run, lines);
    }
    std::vector<read_file> reads = run.reads;
    if (const std::optional<read_file> read = watch.as_read_file()) {
        reads.push_back(*read);
    }
    const std::string outfile = output_path(options, path);
    atomic_output staging(outfile, std::move(reads), format);
    netcdf_file out = netcdf_file::create(staging, "output file");
    const output_ids ids = define_output(in, *schema, *plan, out, format);

    const std::vector<write_step> steps = write_steps(*plan, *schema);
    level_compute_threads& compute = *run.compute;
    const std::size_t lanes = compute.lanes.size();
    file_levels source(
        {in, watch, *schema, *plan, steps, run.weights.source, *order, lanes > 0 ? lanes + 1 : 2});
    file_records sink(
        {in, watch, *schema, *plan, steps, out, ids, run.destination, run.progress, path});
    if (lanes > 0) {
        remap_levels_in_lanes(source, sink, run.plan, run.weights, compute.lanes);
    } else {
        remap_levels(source, sink, run.plan, run.weights, compute.work, compute.buffers,
                     *compute.team, *compute.worker);
    }
    sink.finish();
    watch.refuse_shrunk();
    out.close();
    staging.commit();
    if (!options.quiet && run.progress.terminal == nullptr) {
        std::size_t remapped = 0, copied = 0;
        for (const planned_variable& v : plan->variables) {
            remapped += v.role == variable_role::remapped ? 1 : 0;
            copied += v.role == variable_role::copied ? 1 : 0;
        }
        print_line(lines, "Remapped ", path, " into ", outfile, ": ", level_count(steps),
                   " levels of ", remapped, remapped == 1 ? " variable, " : " variables, ", copied,
                   copied == 1 ? " variable copied" : " variables copied");
    }
}

// The exit status of the remap of the file path, its lines written on lines: 0, 1 after a stop
// (with a line naming the file), 2 after a --variables name it does not remap. A run that goes
// on after a stop starts its compute afresh.
int remap_file_status(remap_run& run, const std::string& path, std::ostream& lines) {
    std::optional<std::string> usage;
    const int status = exit_status_of(
        [&] {
            try {
                remap_file(run, path, lines);
            } catch (const usage_problem& problem) {
                usage = problem.text;
            }
        },
        lines);
    if (usage) {
        return usage_error(korva_remap_texts, *usage, lines);
    }
    if (status != 0) {
        run.compute.reset();
        print_line(lines, "The input file ", path, " was not remapped");
    }
    return status;
}

// The exit status of a run that went on after the failed files, which it lists in a line: 0
// where none failed, 2 where one of them was a usage problem, else 1.
int failures_reported(const std::vector<std::string>& failed, bool refused, std::size_t files,
                      std::ostream& out) {
    if (failed.empty()) {
        return 0;
    }
    // "a.nc, b.nc".
    std::string names;
    for (const std::string& name : failed) {
        names += (names.empty() ? "" : ", ") + name;
    }
    print_line(out, failed.size(), " of ", files,
               files == 1 ? " input file was" : " input files were", " not remapped: ", names);
    return refused ? usage_error_status : 1;
}

// The files remapped in jobs processes; the exit status of the run.
int remap_side_by_side(remap_run& run, unsigned jobs, std::ostream& out) {
    const remap_options& options = run.options;
    const std::vector<std::string>& inputs = options.inputs;
    run.processes = jobs;
    // Several files' progress would mix on one line: each file gets its summary line instead.
    run.progress = {};
    out.flush();
    const jobs_outcome outcome =
        remap_in_processes(jobs, inputs.size(), options.keep_going, [&](std::size_t i) {
            // The lines of a file are written together once it ends, so that files that end
            // side by side do not mix their lines.
            std::ostringstream lines;
            const int status = remap_file_status(run, inputs[i], lines);
            out << lines.str() << std::flush;
            return status;
        });
    std::vector<std::string> failed;
    std::size_t left = 0;
    bool refused = false;
    std::optional<std::size_t> stopped_at;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const file_end end = outcome.files[i];
        if (end == file_end::cut_short && outcome.signals[i] != 0) {
            print_line(out, "The input file ", inputs[i],
                       " was not remapped: its process was ended by the signal ",
                       sigabbrev_np(outcome.signals[i]) != nullptr
                           ? std::string("SIG") + sigabbrev_np(outcome.signals[i])
                           : std::to_string(outcome.signals[i]));
        }
        // Going on, every file not remapped failed (its process ended before it, say); else
        // the files the run did not get to are only left.
        const bool failure = end == file_end::failed || end == file_end::refused ||
                             (end == file_end::cut_short && outcome.signals[i] != 0) ||
                             (options.keep_going && end != file_end::remapped);
        if (failure) {
            failed.push_back(inputs[i]);
            refused = refused || end == file_end::refused;
            stopped_at = stopped_at ? stopped_at : i;
        } else if (end != file_end::remapped) {
            ++left;
        }
    }
    if (failed.empty()) {
        return 0;
    }
    if (options.keep_going) {
        return failures_reported(failed, refused, inputs.size(), out);
    }
    if (left + failed.size() > 1) {
        print_line(out, "The run stopped at the input file ", inputs[*stopped_at], ": ",
                   left + failed.size() - 1,
                   left + failed.size() == 2 ? " other input file is" : " other input files are",
                   " not remapped");
    }
    return refused ? usage_error_status : 1;
}

} // namespace

int remap_files(const remap_options& options, std::ostream& out, progress_target progress) {
    // The environment is read first: a run it cannot configure stops before anything is done.
    const std::optional<unsigned> threads = requested_threads();
    const std::int64_t time = history_time();
    require_output_folder(options);

    weights_read map = read_map(options, out);
    // --quiet shows no progress either.
    const progress_target shown = options.quiet ? progress_target{} : progress;
    remap_run run{options, shown, std::move(map.weights), {}, {}, threads, 1, {}, {}, {}};
    const weights_file& weights = run.weights;
    const fill_rule fill =
        options.extrapolate ? fill_rule::nearest_donor : fill_rule::missing_value;
    run.plan = {.fill = fill, .order = remap_order(options, weights), .mask_source = false};
    run.destination = destination_coordinates_of(weights.destination);
    run.reads = files_read(options, map.file);
    run.history = history_line(
        time, options.history_command.value_or(command_text("korva_remap", options.arguments)),
        korva_version(), options.map);

    const std::vector<std::string>& inputs = options.inputs;
    // By default a process a core for levels computed a level a thread; larger levels are
    // shared out over a team of the default size in each process.
    const std::size_t work = level_work(weights);
    const unsigned threads_a_file =
        work <= lane_level_work ? 1 : default_threads(available_cores(), work);
    const unsigned jobs = std::min<unsigned>(
        options.jobs.value_or(default_jobs(inputs.size(), available_cores(), threads_a_file)),
        static_cast<unsigned>(inputs.size()));
    if (jobs > 1) {
        return remap_side_by_side(run, jobs, out);
    }
    if (!options.keep_going) {
        for (const std::string& input : inputs) {
            remap_file(run, input, out);
        }
        return 0;
    }
    std::vector<std::string> failed;
    bool refused = false;
    for (const std::string& input : inputs) {
        const int status = remap_file_status(run, input, out);
        if (status != 0) {
            failed.push_back(input);
            refused = refused || status == usage_error_status;
        }
    }
    return failures_reported(failed, refused, inputs.size(), out);
}

int run_remap(std::span<const std::string_view> args, std::ostream& out, progress_target progress) {
    const std::variant<remap_options, int> parsed = parse_remap_options(args, out);
    if (const int* status = std::get_if<int>(&parsed)) {
        out.flush();
        return *status;
    }
    std::optional<std::string> usage;
    int status = 0;
    const int stopped = exit_status_of(
        [&] {
            try {
                status = remap_files(std::get<remap_options>(parsed), out, progress);
            } catch (const usage_problem& problem) {
                usage = problem.text;
            }
        },
        out);
    if (usage) {
        return usage_error(korva_remap_texts, *usage, out);
    }
    return stopped != 0 ? stopped : status;
}

} // namespace korva
