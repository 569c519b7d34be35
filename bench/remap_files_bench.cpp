// korva_remap on whole files against the floor of the bytes it must read and write: for each
// case, in rounds (five by default) that interleave the two, the wall time of korva_remap as a
// child process (one command for all the case's files) and of the floor: the library's plain
// read of every variable of the weights file and of the inputs, each in one call, and a plain
// write of the outputs' variables, each in one call into a file of the same layout, with one
// flush to the disk per file. Prints the medians with their spread, the ratio of the medians
// with the spread of the rounds' ratios, the peak memory of korva_remap, and the size of its
// outputs against the bytes of their variables (remapped at their stored width, and copied),
// and the peak of the proportional memory of korva_remap and its children together (the cases
// of a decade of files, at several --jobs).
// Exits with status 1 when a target is missed: the ratio of the medians at most 1.5, the
// outputs at most 1.02 times their variables' bytes. Two cases of fewer variables or levels are
// there for their peak memory, which must not grow with the variables and levels.
//
//     remap_files_bench FOLDER [--rounds N] [--threads N] [CASE...]
//
// The cases are written into FOLDER once (about 4.7 GB), reproducibly.

#include "bench_cases.hpp"
#include "child_run.hpp"
#include "example_files.hpp"
#include "example_maps.hpp"
#include "floors.hpp"
#include "nc_ok.hpp"
#include "stopwatch.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace korva::bench;
using korva::example::latlon_grid;
using korva::testing::nc_ok;

constexpr int months = 12;
constexpr int years = 10; // of the decade's files
constexpr int depths = 12;
constexpr int variables = 10;
constexpr double ratio_target = 1.5;
constexpr double size_target = 1.02;

struct remap_case {
    std::string name;
    std::string description;
    std::string map;
    std::vector<std::string> inputs;
    std::vector<std::string> options; // beyond the map, the inputs and the output folder
    // A case of fewer variables or levels than another, run for its peak memory: its wall time
    // has no target.
    bool for_memory = false;
};

std::string month_file(int month) {
    char name[32];
    std::snprintf(name, sizeof name, "monthly/m%02d.nc", month);
    return name;
}

std::vector<std::string> month_files() {
    std::vector<std::string> files;
    for (int month = 1; month <= months; ++month) {
        files.push_back(month_file(month));
    }
    return files;
}

std::string decade_file(int year, int month) {
    char name[32];
    std::snprintf(name, sizeof name, "decade/y%02dm%02d.nc", year, month);
    return name;
}

std::vector<std::string> decade_files() {
    std::vector<std::string> files;
    for (int year = 1; year <= years; ++year) {
        for (int month = 1; month <= months; ++month) {
            files.push_back(decade_file(year, month));
        }
    }
    return files;
}

const std::vector<remap_case>& cases() {
    static const std::vector<remap_case> all{
        {"t42_monthly",
         "12 monthly files of 10 float variables x 12 depths, 1 deg -> T42 masked",
         "cons_360_to_128.nc",
         month_files(),
         {}},
        {"decade_j1",
         "120 monthly files of the same kind, one after the other (--jobs 1)",
         "cons_360_to_128.nc",
         decade_files(),
         {"--jobs", "1"}},
        {"decade_j2", "the same, --jobs 2", "cons_360_to_128.nc", decade_files(), {"--jobs", "2"}},
        {"decade_j4", "the same, --jobs 4", "cons_360_to_128.nc", decade_files(), {"--jobs", "4"}},
        {"decade_j8", "the same, --jobs 8", "cons_360_to_128.nc", decade_files(), {"--jobs", "8"}},
        {"decade_j16",
         "the same, --jobs 16",
         "cons_360_to_128.nc",
         decade_files(),
         {"--jobs", "16"}},
        {"decade", "the same, the default --jobs", "cons_360_to_128.nc", decade_files(), {}},
        {"t42_one",
         "one of those files, one variable (12 levels), for the peak memory",
         "cons_360_to_128.nc",
         {month_file(1)},
         {"--variables", "v00"},
         true},
        {"quarter_f100",
         "100 float levels, 0.25 deg -> 1 deg masked",
         "cons_1440_to_360.nc",
         {"levels/in_f100.nc"},
         {}},
        {"quarter_f10",
         "10 float levels of the same, for the peak memory",
         "cons_1440_to_360.nc",
         {"levels/in_f10.nc"},
         {},
         true},
    };
    return all;
}

std::string marker_text(std::uint64_t seed) {
    return "remap_files_bench cases with a decade, seed " + std::to_string(seed) + "\n";
}

void write_map(const fs::path& path, const latlon_grid& src, const latlon_grid& dst,
               const std::string& title) {
    const korva::example::remap_links map =
        korva::example::conservative_map(src, korva::example::ocean_mask(src), dst);
    korva::example::write_weights(
        path, map, korva::korva_names,
        {"korva benchmark: " + title, "Conservative remapping", "destarea",
         "global " + std::to_string(src.nx) + " x " + std::to_string(src.ny) + " ocean",
         "global " + std::to_string(dst.nx) + " x " + std::to_string(dst.ny)});
}

// Writes the cases' files into folder, unless it holds those of seed already.
void write_cases(const fs::path& folder, std::uint64_t seed) {
    const fs::path marker = folder / "remap_files_cases";
    std::ifstream held(marker);
    if (std::string(std::istreambuf_iterator<char>(held), {}) == marker_text(seed)) {
        return;
    }
    std::cout << "writing the cases into " << folder << '\n';
    fs::create_directories(folder / "monthly");
    fs::create_directories(folder / "levels");
    fs::create_directories(folder / "decade");
    write_map(folder / "cons_360_to_128.nc", one_degree, t42_like, "one degree to T42, ocean");
    write_map(folder / "cons_1440_to_360.nc", quarter_degree, one_degree,
              "quarter degree to one degree, ocean");
    std::vector<double> depth_levels;
    for (int d = 0; d < depths; ++d) {
        depth_levels.push_back(5.0 + 10.0 * d);
    }
    std::vector<std::string> names;
    for (int v = 0; v < variables; ++v) {
        names.push_back("v0" + std::to_string(v));
    }
    const std::vector<int> one_degree_ocean = korva::example::ocean_mask(one_degree);
    for (int month = 1; month <= months; ++month) {
        korva::example::write_layered_input(folder / month_file(month), one_degree,
                                            one_degree_ocean, 30.0 * month - 15.0, depth_levels,
                                            names, {NC_FLOAT, 0.05, seed + month});
    }
    // The decade's files are the monthly ones, each year's with noise of its own.
    for (int year = 1; year <= years; ++year) {
        for (int month = 1; month <= months; ++month) {
            korva::example::write_layered_input(
                folder / decade_file(year, month), one_degree, one_degree_ocean,
                365.0 * (year - 1) + 30.0 * month - 15.0, depth_levels, names,
                {NC_FLOAT, 0.05, seed + 100 * year + month});
        }
    }
    const std::vector<int> quarter_ocean = korva::example::ocean_mask(quarter_degree);
    for (const int levels : {100, 10}) {
        std::vector<double> days;
        for (int level = 0; level < levels; ++level) {
            days.push_back(level);
        }
        korva::example::write_input(folder / ("levels/in_f" + std::to_string(levels) + ".nc"),
                                    quarter_degree, quarter_ocean, days, {NC_FLOAT, 0.05, seed});
    }
    std::ofstream(marker) << marker_text(seed);
}

fs::path output_of(const fs::path& dir, const std::string& input) {
    return dir / "out" / fs::path(input).filename();
}

std::vector<std::string> remap_args(const remap_case& c) {
    std::vector<std::string> args{"--map", "../" + c.map, "--output-dir", "out", "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const std::string& input : c.inputs) {
        args.push_back("../" + input);
    }
    return args;
}

void remove_outputs(const fs::path& dir, const remap_case& c) {
    for (const std::string& input : c.inputs) {
        fs::remove(output_of(dir, input));
    }
}

// The layout of a file: its dimensions and its variables with their types and dimensions.
struct layout {
    int format = 0;
    std::vector<std::pair<std::string, std::size_t>> dims; // length 0: unlimited, of this length
    std::vector<int> unlimited;
    struct variable {
        std::string name;
        nc_type type;
        std::vector<int> dims;
        std::size_t bytes;
    };
    std::vector<variable> vars;
};

layout layout_of(const fs::path& path) {
    int ncid = -1;
    nc_ok(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open " + path.string());
    layout l;
    nc_ok(nc_inq_format(ncid, &l.format), "nc_inq_format");
    int ndims = 0, nvars = 0, unlimited = -1;
    nc_ok(nc_inq(ncid, &ndims, &nvars, nullptr, &unlimited), "nc_inq");
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1] = {};
        std::size_t length = 0;
        nc_ok(nc_inq_dim(ncid, d, name, &length), "nc_inq_dim");
        l.dims.emplace_back(name, length);
        if (d == unlimited) {
            l.unlimited.push_back(d);
        }
    }
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1] = {};
        nc_type type = NC_NAT;
        int vdims = 0;
        int dimids[NC_MAX_VAR_DIMS] = {};
        nc_ok(nc_inq_var(ncid, v, name, &type, &vdims, dimids, nullptr), "nc_inq_var");
        std::size_t size = 0;
        nc_ok(nc_inq_type(ncid, type, nullptr, &size), "nc_inq_type");
        for (int k = 0; k < vdims; ++k) {
            size *= l.dims[static_cast<std::size_t>(dimids[k])].second;
        }
        l.vars.push_back({name, type, std::vector<int>(dimids, dimids + vdims), size});
    }
    nc_close(ncid);
    return l;
}

// A plain write of a file of layout l at path: its dimensions and variables without attributes,
// without fill values, each variable in one call; then one flush to the disk.
void write_plainly(const fs::path& path, const layout& l, std::vector<char>& zeros) {
    int ncid = -1, old_mode = 0;
    const int mode = l.format == NC_FORMAT_64BIT_OFFSET ? NC_64BIT_OFFSET
                     : l.format == NC_FORMAT_CDF5       ? NC_64BIT_DATA
                     : l.format == NC_FORMAT_CLASSIC    ? 0
                                                        : NC_NETCDF4;
    nc_ok(nc_create(path.c_str(), NC_CLOBBER | mode, &ncid), "nc_create");
    for (std::size_t d = 0; d < l.dims.size(); ++d) {
        const bool unlimited = std::find(l.unlimited.begin(), l.unlimited.end(),
                                         static_cast<int>(d)) != l.unlimited.end();
        int id = -1;
        nc_ok(nc_def_dim(ncid, l.dims[d].first.c_str(), unlimited ? NC_UNLIMITED : l.dims[d].second,
                         &id),
              "nc_def_dim");
    }
    for (const layout::variable& v : l.vars) {
        int id = -1;
        nc_ok(nc_def_var(ncid, v.name.c_str(), v.type, static_cast<int>(v.dims.size()),
                         v.dims.data(), &id),
              "nc_def_var");
    }
    nc_ok(nc_set_fill(ncid, NC_NOFILL, &old_mode), "nc_set_fill");
    nc_ok(nc_enddef(ncid), "nc_enddef");
    for (std::size_t k = 0; k < l.vars.size(); ++k) {
        const layout::variable& v = l.vars[k];
        std::vector<std::size_t> start(v.dims.size(), 0), count;
        for (const int d : v.dims) {
            count.push_back(l.dims[static_cast<std::size_t>(d)].second);
        }
        zeros.resize(std::max(zeros.size(), v.bytes));
        nc_ok(nc_put_vara(ncid, static_cast<int>(k), start.data(), count.data(), zeros.data()),
              "nc_put_vara");
    }
    nc_ok(nc_close(ncid), "nc_close");
    const korva::unique_fd written(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!written.is_open() || fsync(written.get()) != 0) {
        throw std::runtime_error("cannot flush " + path.string());
    }
}

// The floor of a case, its reads and its writes: the plain reads of its map and its inputs,
// the plain writes of its outputs (whose layouts are those korva_remap wrote).
struct floor_time {
    double reads = 0.0;
    double writes = 0.0;
};

floor_time floor_of(const fs::path& folder, const remap_case& c, const std::vector<layout>& outputs,
                    std::vector<char>& zeros) {
    floor_time floor;
    stopwatch clock;
    whole_variables_read((folder / c.map).string(), false);
    for (const std::string& input : c.inputs) {
        whole_variables_read((folder / input).string(), true);
    }
    floor.reads = clock.lap();
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const fs::path scratch = folder / c.name / ("floor_" + std::to_string(k) + ".nc");
        write_plainly(scratch, outputs[k], zeros);
        fs::remove(scratch);
    }
    floor.writes = clock.lap();
    return floor;
}

// Benchmarks one case; false when a target is missed.
bool measure(const fs::path& folder, const remap_case& c, std::optional<unsigned> threads,
             int rounds) {
    const fs::path dir = folder / c.name;
    fs::create_directories(dir / "out");
    const fs::path exe = KORVA_REMAP_EXE;
    // A first run, not timed: its outputs give the layouts of the floor's writes and the sizes.
    const child_cost first = run_child(exe, dir, threads, remap_args(c));
    if (first.exit_status != 0) {
        throw std::runtime_error("korva_remap stopped with status " +
                                 std::to_string(first.exit_status) + " on " + c.name);
    }
    std::vector<layout> outputs;
    double file_bytes = 0.0, variable_bytes = 0.0;
    for (const std::string& input : c.inputs) {
        const fs::path out = output_of(dir, input);
        outputs.push_back(layout_of(out));
        file_bytes += static_cast<double>(fs::file_size(out));
        for (const layout::variable& v : outputs.back().vars) {
            const bool coordinate =
                v.name == "lat" || v.name == "lon" || v.name == "lat_bnds" || v.name == "lon_bnds";
            variable_bytes += coordinate ? 0.0 : static_cast<double>(v.bytes);
        }
    }
    remove_outputs(dir, c);

    std::vector<double> remap_seconds, floor_seconds, read_seconds, write_seconds, ratios;
    double peak = first.peak_bytes, job_peak = first.job_peak_bytes;
    std::vector<char> zeros;
    for (int round = 0; round < rounds; ++round) {
        double remap = 0.0;
        floor_time floor;
        const auto run_remap = [&] {
            const child_cost cost = run_child(exe, dir, threads, remap_args(c));
            if (cost.exit_status != 0) {
                throw std::runtime_error("korva_remap stopped on " + c.name);
            }
            remap = cost.seconds;
            peak = std::max(peak, cost.peak_bytes);
            job_peak = std::max(job_peak, cost.job_peak_bytes);
            remove_outputs(dir, c);
        };
        if (round % 2 == 0) {
            run_remap();
            floor = floor_of(folder, c, outputs, zeros);
        } else {
            floor = floor_of(folder, c, outputs, zeros);
            run_remap();
        }
        remap_seconds.push_back(remap);
        floor_seconds.push_back(floor.reads + floor.writes);
        read_seconds.push_back(floor.reads);
        write_seconds.push_back(floor.writes);
        ratios.push_back(remap / floor_seconds.back());
    }
    const double ratio = median(remap_seconds) / median(floor_seconds);
    const double size_ratio = file_bytes / variable_bytes;
    const bool met = (c.for_memory || ratio <= ratio_target) && size_ratio <= size_target;
    std::printf("%-13s korva_remap %.3f s (%s)  floor %.3f s (%s)  ratio %.2f (rounds %s)  peak "
                "%.0f MB  output %.1f MB, %.4f x its variables  %s\n",
                c.name.c_str(), median(remap_seconds), spread(remap_seconds).c_str(),
                median(floor_seconds), spread(floor_seconds).c_str(), ratio, spread(ratios).c_str(),
                peak / 1e6, file_bytes / 1e6, size_ratio, met ? "met" : "MISSED");
    std::printf("              %s; the floor's reads %.3f s, writes with their flush %.3f s; "
                "the peak of the processes' proportional memory together %.0f MB\n",
                c.description.c_str(), median(read_seconds), median(write_seconds), job_peak / 1e6);
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: remap_files_bench FOLDER [--rounds N] [--threads N] [CASE...]\n";
        return 2;
    }
    try {
        const round_options options = parse_round_options(argc, argv);
        write_cases(options.folder, 1);
        std::printf("korva_remap against the floor of its I/O, %s, median of %d interleaved "
                    "rounds; targets: ratio %.2g, output %.3g x its variables\n",
                    threads_text(options).c_str(), options.rounds, ratio_target, size_target);
        int missed = 0;
        for (const remap_case& c : cases()) {
            if (chosen(options, c.name)) {
                missed += measure(options.folder, c, options.threads, options.rounds) ? 0 : 1;
            }
        }
        return missed == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "remap_files_bench: " << error.what() << '\n';
        return 2;
    }
}
