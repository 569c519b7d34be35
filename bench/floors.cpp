#include "floors.hpp"

#include "nc_ok.hpp"
#include "netcdf_file.hpp"
#include "remap_inputs.hpp"
#include "stopwatch.hpp"
#include "temp_dir.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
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
    return whole_variables_read(path, false);
}

// The time axis in one call, then the field level by level, each level in one call into one
// buffer of its stored width.
double input_read_floor(const std::string& path, const std::string& var) {
    fresh_buffers buffers;
    stopwatch clock;
    netcdf_file file = netcdf_file::open(path);
    const int ncid = file.id();
    int time_id = -1, var_id = -1;
    testing::nc_ok(nc_inq_varid(ncid, "time", &time_id), "nc_inq_varid time");
    read_whole(ncid, time_id, false, buffers);
    testing::nc_ok(nc_inq_varid(ncid, var.c_str(), &var_id), "nc_inq_varid " + var);
    nc_type type = NC_NAT;
    testing::nc_ok(nc_inq_vartype(ncid, var_id, &type), "nc_inq_vartype");
    int ndims = 0;
    testing::nc_ok(nc_inq_varndims(ncid, var_id, &ndims), "nc_inq_varndims");
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    testing::nc_ok(nc_inq_vardimid(ncid, var_id, dims.data()), "nc_inq_vardimid");
    std::vector<std::size_t> start(dims.size(), 0), count(dims.size(), 1);
    for (std::size_t d = 1; d < dims.size(); ++d) {
        testing::nc_ok(nc_inq_dimlen(ncid, dims[d], &count[d]), "nc_inq_dimlen");
    }
    std::size_t levels = 0;
    testing::nc_ok(nc_inq_dimlen(ncid, dims[0], &levels), "nc_inq_dimlen");
    const std::size_t level_size = value_count(ncid, var_id) / std::max<std::size_t>(levels, 1);
    std::vector<char> level(level_size * (type == NC_DOUBLE ? 8 : 4));
    for (start[0] = 0; start[0] < levels; ++start[0]) {
        const int status =
            type == NC_DOUBLE  ? nc_get_vara_double(ncid, var_id, start.data(), count.data(),
                                                    reinterpret_cast<double*>(level.data()))
            : type == NC_FLOAT ? nc_get_vara_float(ncid, var_id, start.data(), count.data(),
                                                   reinterpret_cast<float*>(level.data()))
                               : nc_get_vara_int(ncid, var_id, start.data(), count.data(),
                                                 reinterpret_cast<int*>(level.data()));
        testing::nc_ok(status, "nc_get_vara");
    }
    file.close();
    return clock.lap();
}

// The destination coordinates written whole, in one call each, into a new file without fill
// values.
double coordinates_write_floor(std::size_t n2) {
    const std::vector<double> values(n2, 1.5);
    stopwatch clock;
    netcdf_file file = netcdf_file::create(scratch_output);
    const int ncid = file.id();
    int dim = -1, latitude = -1, longitude = -1, old_mode = 0;
    testing::nc_ok(nc_def_dim(ncid, "cells", n2, &dim), "nc_def_dim");
    testing::nc_ok(nc_def_var(ncid, "latitude", NC_DOUBLE, 1, &dim, &latitude), "nc_def_var");
    testing::nc_ok(nc_def_var(ncid, "longitude", NC_DOUBLE, 1, &dim, &longitude), "nc_def_var");
    testing::nc_ok(nc_set_fill(ncid, NC_NOFILL, &old_mode), "nc_set_fill");
    testing::nc_ok(nc_enddef(ncid), "nc_enddef");
    testing::nc_ok(nc_put_var_double(ncid, latitude, values.data()), "nc_put_var_double");
    testing::nc_ok(nc_put_var_double(ncid, longitude, values.data()), "nc_put_var_double");
    const double seconds = clock.lap();
    file.close();
    std::filesystem::remove(scratch_output);
    return seconds;
}

// The time of a plain write of the records, and of the flush of the file they leave.
struct records_write {
    double writes = 0.0;
    double flush = 0.0;
};

// The records of the output written into a new file without fill values: for each level the
// time value, the source level and the destination level, each in one call, in the order of
// the file; the time of the writes covers the creation, the definitions, the writes and the
// close. Then the file is flushed to the disk on its own.
records_write records_write_floor(std::size_t levels, std::size_t n1, std::size_t n2) {
    const std::vector<double> source(n1, 1.5), destination(n2, 2.5);
    stopwatch clock;
    netcdf_file file = netcdf_file::create(scratch_output);
    const int ncid = file.id();
    int time = -1, inx = -1, x = -1, time_id = -1, input_id = -1, field_id = -1, old_mode = 0;
    testing::nc_ok(nc_def_dim(ncid, "time", NC_UNLIMITED, &time), "nc_def_dim");
    testing::nc_ok(nc_def_dim(ncid, "inx", n1, &inx), "nc_def_dim");
    testing::nc_ok(nc_def_dim(ncid, "x", n2, &x), "nc_def_dim");
    const int input_dims[2] = {time, inx}, field_dims[2] = {time, x};
    testing::nc_ok(nc_def_var(ncid, "time", NC_DOUBLE, 1, &time, &time_id), "nc_def_var");
    testing::nc_ok(nc_def_var(ncid, "input", NC_DOUBLE, 2, input_dims, &input_id), "nc_def_var");
    testing::nc_ok(nc_def_var(ncid, "field", NC_DOUBLE, 2, field_dims, &field_id), "nc_def_var");
    testing::nc_ok(nc_set_fill(ncid, NC_NOFILL, &old_mode), "nc_set_fill");
    testing::nc_ok(nc_enddef(ncid), "nc_enddef");
    for (std::size_t level = 0; level < levels; ++level) {
        const double value = static_cast<double>(level);
        const std::size_t start[2] = {level, 0}, one = 1;
        const std::size_t source_count[2] = {1, n1}, destination_count[2] = {1, n2};
        testing::nc_ok(nc_put_vara_double(ncid, time_id, start, &one, &value),
                       "nc_put_vara_double");
        testing::nc_ok(nc_put_vara_double(ncid, input_id, start, source_count, source.data()),
                       "nc_put_vara_double");
        testing::nc_ok(
            nc_put_vara_double(ncid, field_id, start, destination_count, destination.data()),
            "nc_put_vara_double");
    }
    file.close();
    records_write result;
    result.writes = clock.lap();
    const unique_fd written(open(scratch_output, O_RDONLY | O_CLOEXEC));
    if (!written.is_open() || fsync(written.get()) != 0) {
        throw std::runtime_error(std::string("cannot flush ") + scratch_output);
    }
    result.flush = clock.lap();
    std::filesystem::remove(scratch_output);
    return result;
}

// Larger than the last-level cache.
constexpr std::size_t cache_flush_bytes = std::size_t{256} << 20;

// The median of a few passes, each from memory, that read every byte of the arrays of
// read_bytes and write every byte of the arrays of write_bytes, eight bytes at a time.
double stream_floor(const std::vector<std::size_t>& read_bytes,
                    const std::vector<std::size_t>& write_bytes) {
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
    cache_flusher cache;
    for (int repeat = 0; repeat < stream_repeats; ++repeat) {
        cache.flush();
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

double whole_variables_read(const std::string& path, bool keep_float) {
    fresh_buffers buffers;
    stopwatch clock;
    netcdf_file file = netcdf_file::open(path);
    const int ncid = file.id();
    int nvars = 0;
    testing::nc_ok(nc_inq_nvars(ncid, &nvars), "nc_inq_nvars");
    for (int varid = 0; varid < nvars; ++varid) {
        read_whole(ncid, varid, keep_float, buffers);
    }
    file.close();
    return clock.lap();
}

cache_flusher::cache_flusher() : buffer_(cache_flush_bytes / 8) {}

void cache_flusher::flush() {
    std::fill(buffer_.begin(), buffer_.end(), ++round_);
}

floor_times measure_floors(const std::filesystem::path& dir, const run_sizes& sizes) {
    const testing::working_dir folder(dir);
    const remap_inputs config = read_remap_inputs("korva_use_in");
    const std::size_t n1 = sizes.grid1_size, n2 = sizes.grid2_size, levels = sizes.levels;

    floor_times f;
    f.weights_read = weights_read_floor(config.remap_wgt);
    f.input_read = input_read_floor(config.infile, config.var);
    f.output_definition = coordinates_write_floor(n2);
    const records_write records = records_write_floor(levels, n1, n2);
    f.writes = records.writes;
    f.flush = records.flush;
    f.link_stream =
        stream_floor({4 * sizes.links, 4 * sizes.links, 8 * sizes.links * sizes.num_wts}, {});
    if (sizes.second_order) {
        f.gradients = stream_floor({8 * n1, n1}, {8 * n1 * sizes.terms_per_cell});
    }
    f.normalise_mask =
        stream_floor({8 * n2, 8 * n2, 4 * n2, 8 * n2, 8 * n1, 4 * n1}, {8 * n2, 8 * n1});
    return f;
}

} // namespace korva::bench
