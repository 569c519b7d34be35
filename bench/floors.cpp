#include "floors.hpp"

#include "nc_ok.hpp"
#include "netcdf_file.hpp"
#include "remap_inputs.hpp"
#include "stopwatch.hpp"
#include "temp_dir.hpp"

#include <netcdf.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korva::bench {

namespace {

constexpr const char* scratch_output = "bench_floor.nc";
constexpr int stream_repeats = 5;

std::size_t value_count(int ncid, int varid) {
    int ndims = 0;
    testing::nc_ok(nc_inq_varndims(ncid, varid, &ndims), "nc_inq_varndims");
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    testing::nc_ok(nc_inq_vardimid(ncid, varid, dims.data()), "nc_inq_vardimid");
    std::size_t count = 1;
    for (const int dim : dims) {
        std::size_t length = 0;
        testing::nc_ok(nc_inq_dimlen(ncid, dim, &length), "nc_inq_dimlen");
        count *= length;
    }
    return count;
}

// Buffers of any value type, left uninitialised as a plain program would have them.
struct fresh_buffers {
    std::vector<std::unique_ptr<double[]>> doubles;
    std::vector<std::unique_ptr<float[]>> floats;
    std::vector<std::unique_ptr<int[]>> ints;
};

// Reads the whole variable varid in one call into a fresh buffer of its stored width (integers
// as int, everything else as double, except that a float field stays float when keep_float).
void read_whole(int ncid, int varid, bool keep_float, fresh_buffers& buffers) {
    nc_type type = NC_NAT;
    testing::nc_ok(nc_inq_vartype(ncid, varid, &type), "nc_inq_vartype");
    const std::size_t count = value_count(ncid, varid);
    if (type == NC_INT) {
        buffers.ints.emplace_back(new int[count]);
        testing::nc_ok(nc_get_var_int(ncid, varid, buffers.ints.back().get()), "nc_get_var_int");
    } else if (type == NC_FLOAT && keep_float) {
        buffers.floats.emplace_back(new float[count]);
        testing::nc_ok(nc_get_var_float(ncid, varid, buffers.floats.back().get()),
                       "nc_get_var_float");
    } else {
        buffers.doubles.emplace_back(new double[count]);
        testing::nc_ok(nc_get_var_double(ncid, varid, buffers.doubles.back().get()),
                       "nc_get_var_double");
    }
}

double weights_read_floor(const std::string& path) {
    fresh_buffers buffers;
    stopwatch clock;
    netcdf_file file = netcdf_file::open(path);
    const int ncid = file.id();
    int nvars = 0;
    testing::nc_ok(nc_inq_nvars(ncid, &nvars), "nc_inq_nvars");
    for (int varid = 0; varid < nvars; ++varid) {
        read_whole(ncid, varid, false, buffers);
    }
    file.close();
    return clock.lap();
}

double input_read_floor(const std::string& path, const std::string& var) {
    fresh_buffers buffers;
    stopwatch clock;
    netcdf_file file = netcdf_file::open(path);
    const int ncid = file.id();
    for (const char* name : {"time", var.c_str()}) {
        int varid = -1;
        testing::nc_ok(nc_inq_varid(ncid, name, &varid), std::string("nc_inq_varid ") + name);
        read_whole(ncid, varid, true, buffers);
    }
    file.close();
    return clock.lap();
}

// Variables of doubles, each written whole in one call.
struct plain_variable {
    std::string name;
    std::size_t size;
};

// Creates a file of the variables and writes them; the time covers the creation, the
// definitions and the writes, and the close when with_close.
double plain_write(const std::vector<plain_variable>& variables, bool with_close) {
    std::vector<std::vector<double>> values;
    for (const plain_variable& v : variables) {
        values.emplace_back(v.size, 1.5);
    }
    stopwatch clock;
    netcdf_file file = netcdf_file::create(scratch_output);
    const int ncid = file.id();
    std::vector<int> ids;
    for (const plain_variable& v : variables) {
        int dim = -1, var = -1;
        testing::nc_ok(nc_def_dim(ncid, (v.name + "_n").c_str(), v.size, &dim), "nc_def_dim");
        testing::nc_ok(nc_def_var(ncid, v.name.c_str(), NC_DOUBLE, 1, &dim, &var), "nc_def_var");
        ids.push_back(var);
    }
    testing::nc_ok(nc_enddef(ncid), "nc_enddef");
    for (std::size_t v = 0; v < ids.size(); ++v) {
        testing::nc_ok(nc_put_var_double(ncid, ids[v], values[v].data()), "nc_put_var_double");
    }
    if (with_close) {
        file.close();
    }
    const double seconds = clock.lap();
    if (!with_close) {
        file.close();
    }
    std::filesystem::remove(scratch_output);
    return seconds;
}

// Larger than the last-level cache: writing it before a pass leaves none of the pass's arrays
// in the cache, as the phases find theirs after the other work of a level.
constexpr std::size_t cache_flush_bytes = std::size_t{256} << 20;

// The median of a few passes, each from memory, that read every byte of the arrays of
// read_bytes and write every byte of the arrays of write_bytes, eight bytes at a time.
double stream_floor(const std::vector<std::size_t>& read_bytes,
                    const std::vector<std::size_t>& write_bytes) {
    std::vector<std::uint64_t> flush(cache_flush_bytes / 8);
    const auto words = [](std::size_t bytes) { return (bytes + 7) / 8; };
    std::vector<std::vector<std::uint64_t>> reads, writes;
    for (const std::size_t bytes : read_bytes) {
        reads.emplace_back(words(bytes), 3);
    }
    for (const std::size_t bytes : write_bytes) {
        writes.emplace_back(words(bytes), 0);
    }
    std::vector<double> passes;
    std::uint64_t sum = 0;
    for (int repeat = 0; repeat < stream_repeats; ++repeat) {
        std::fill(flush.begin(), flush.end(), repeat);
        stopwatch clock;
        for (const std::vector<std::uint64_t>& array : reads) {
            for (const std::uint64_t word : array) {
                sum += word;
            }
        }
        for (std::vector<std::uint64_t>& array : writes) {
            std::fill(array.begin(), array.end(), sum);
        }
        passes.push_back(clock.lap());
    }
    if (sum == 42) { // keeps the reads from being optimised away
        std::printf(" ");
    }
    return median(passes);
}

} // namespace

floor_times measure_floors(const std::filesystem::path& dir, const run_sizes& sizes) {
    const testing::working_dir folder(dir);
    const remap_inputs config = read_remap_inputs("korva_use_in");
    const std::size_t n1 = sizes.grid1_size, n2 = sizes.grid2_size, levels = sizes.levels;

    floor_times f;
    f.weights_read = weights_read_floor(config.remap_wgt);
    f.input_read = input_read_floor(config.infile, config.var);
    f.output_definition = plain_write({{"latitude", n2}, {"longitude", n2}}, false);
    f.writes =
        plain_write({{"time", levels}, {"field", levels * n2}, {"input", levels * n1}}, true);
    f.link_stream =
        stream_floor({4 * sizes.links, 4 * sizes.links, 8 * sizes.links * sizes.num_wts}, {});
    if (sizes.second_order) {
        f.gradients = stream_floor({8 * n1, n1}, {8 * n1, 8 * n1, 8 * n1});
    }
    f.normalise_mask =
        stream_floor({8 * n2, 8 * n2, 4 * n2, 8 * n2, 8 * n1, 4 * n1}, {8 * n2, 8 * n1});
    return f;
}

} // namespace korva::bench
