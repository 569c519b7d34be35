/*
 * Times the least work each phase of a remap run could take, using plain reads, writes and memory
 * passes over the same amounts of data. measure_floors enters the run folder, reads the run's
 * settings there and calls one helper per floor, passing array sizes found by an earlier
 * in-process run. The file helpers do their set-up before starting the clock, so that only the
 * transfer and the opening or creating of the file are counted. The memory floors flush the cache
 * before each streaming pass. The streaming pass and the cache flusher also serve the kernel
 * timing, where the two are called in the same order.
 */
#include "floors.hpp"

#include "classic_layout.hpp"
#include "nc_ok.hpp"
#include "netcdf_file.hpp"
#include "remap_inputs.hpp"
#include "stopwatch.hpp"
#include "temp_dir.hpp"
#include "thread_team.hpp"
#include "unique_fd.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korva::bench {

namespace {

// A relative name, so the file lands in the current folder. Both write floors use it, one after
// the other, and each removes it when done.
constexpr const char* scratch_output = "bench_floor.nc";
constexpr int stream_repeats = 5;

// Multiplies the lengths of the variable's dimensions: 12 by 1000 gives 12000. A scalar has no
// dimensions and counts as 1; a dimension of length zero makes the count 0.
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

// Memory of its own for count values of T, mapped fresh from the system and left unwritten,
// as a plain program's arrays are the first time it fills them.
template <class T>
class fresh_array {
  public:
    // At least one value is mapped, because mmap refuses a length of zero.
    explicit fresh_array(std::size_t count) : bytes_(std::max<std::size_t>(count, 1) * sizeof(T)) {
        void* memory =
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // mmap reports failure with MAP_FAILED, which is not a null pointer.
        if (memory == MAP_FAILED) {
            throw std::runtime_error("cannot map fresh memory");
        }
        data_ = static_cast<T*>(memory);
    }
    ~fresh_array() { munmap(data_, bytes_); }
    // The mapping has one owner; a copy would unmap the same pages a second time.
    fresh_array(const fresh_array&) = delete;
    fresh_array& operator=(const fresh_array&) = delete;
    T* data() const { return data_; }

  private:
    std::size_t bytes_;
    T* data_ = nullptr;
};

// With keep_float false, float variables are converted to double during the read, and that
// conversion is part of the measured time.
double weights_read_floor(const std::string& path, bool backed) {
    return whole_variables_read(path, false, backed);
}

// The bytes of the field read level by level, each level in one call into one buffer, at the
// places the file's header gives them.
double input_read_floor(const std::string& path, const std::string& var, std::size_t levels) {
    int var_id = -1;
    std::size_t level_bytes = 0;
    {
        netcdf_file file = netcdf_file::open(path);
        testing::nc_ok(nc_inq_varid(file.id(), var.c_str(), &var_id), "nc_inq_varid " + var);
        nc_type type = NC_NAT;
        testing::nc_ok(nc_inq_vartype(file.id(), var_id, &type), "nc_inq_vartype");
        // The field's values are shared equally among the levels: 12000 floats over 12 levels give
        // 1000 * 4 = 4000 bytes a level. The maximum avoids a division by zero when there are no
        // levels.
        level_bytes = value_count(file.id(), var_id) / std::max<std::size_t>(levels, 1) *
                      static_cast<std::size_t>(nctypelen(type));
    }
    std::vector<char> level(level_bytes);
    std::fill(level.begin(), level.end(), 0);
    // The netCDF handle is closed by now, so the lookups above stay out of the time; opening the
    // file and parsing its header below are in it.
    stopwatch clock;
    const unique_fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<classic_layout> layout = read_classic_layout(file.get());
    if (!file.is_open() || !layout) {
        throw std::runtime_error("cannot read the layout of " + path);
    }
    // netCDF numbers variables from 0 in the order of the header, so the id serves as an index;
    // at() throws if the layout holds fewer.
    const classic_variable& field = layout->variables.at(static_cast<std::size_t>(var_id));
    // The classic format interleaves the record variables, so a record field's next level lies one
    // whole record further on. The levels of a fixed-size field follow each other directly.
    const std::uint64_t stride = field.record ? layout->record_bytes : level_bytes;
    for (std::size_t t = 0; t < levels; ++t) {
        // A short read counts as a failure, since the floor stands for whole levels.
        if (pread(file.get(), level.data(), level_bytes,
                  static_cast<off_t>(field.begin + t * stride)) !=
            static_cast<ssize_t>(level_bytes)) {
            throw std::runtime_error("cannot read a level of " + path);
        }
    }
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
    // Must come before the variables get their space in the file; otherwise the library may first
    // write fill values over it and the data would be written twice.
    testing::nc_ok(nc_set_fill(ncid, NC_NOFILL, &old_mode), "nc_set_fill");
    testing::nc_ok(nc_enddef(ncid), "nc_enddef");
    testing::nc_ok(nc_put_var_double(ncid, latitude, values.data()), "nc_put_var_double");
    testing::nc_ok(nc_put_var_double(ncid, longitude, values.data()), "nc_put_var_double");
    // Taken before the close, so the time covers the creation, the definitions and the two put
    // calls.
    const double seconds = clock.lap();
    file.close();
    std::filesystem::remove(scratch_output);
    return seconds;
}

// The time of a plain write of the output's bytes, and of the flush of the file they leave.
struct records_write {
    double writes = 0.0;
    double flush = 0.0;
};

// The bytes of the output written into a new file from one buffer: what comes before the
// records in one call, then each record of record_bytes in one call; then the file flushed to
// the disk on its own.
records_write records_write_floor(std::uint64_t output_bytes, std::size_t levels,
                                  std::size_t record_bytes) {
    std::vector<char> record(std::max<std::size_t>(record_bytes, 1), 1);
    // The subtraction is unsigned, so output_bytes must be at least levels * record_bytes. An
    // output of 10000 bytes with 3 records of 3000 leaves 1000 bytes for the head.
    const std::uint64_t before_records = output_bytes - levels * record_bytes;
    std::vector<char> head(before_records, 2);
    stopwatch clock;
    const unique_fd file(open(scratch_output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const auto write_all = [&](const std::vector<char>& bytes, std::size_t count) {
        if (!file.is_open() ||
            write(file.get(), bytes.data(), count) != static_cast<ssize_t>(count)) {
            throw std::runtime_error(std::string("cannot write ") + scratch_output);
        }
    };
    write_all(head, head.size());
    for (std::size_t level = 0; level < levels; ++level) {
        write_all(record, record_bytes);
    }
    records_write result;
    result.writes = clock.lap();
    // write may return with the data still in the page cache; fsync waits for the disk, and its
    // own lap keeps that cost apart from the writes.
    if (fsync(file.get()) != 0) {
        throw std::runtime_error(std::string("cannot flush ") + scratch_output);
    }
    result.flush = clock.lap();
    std::filesystem::remove(scratch_output);
    return result;
}

// Larger than the last-level cache.
constexpr std::size_t cache_flush_bytes = std::size_t{256} << 20;

// The median of a few passes, each from memory, over arrays of these sizes.
double stream_floor(const std::vector<std::size_t>& read_bytes,
                    const std::vector<std::size_t>& write_bytes) {
    streaming_pass pass(read_bytes, write_bytes);
    thread_team team(1);
    std::vector<double> passes;
    cache_flusher cache;
    for (int repeat = 0; repeat < stream_repeats; ++repeat) {
        // Without this, every pass after the first could find arrays in the cache that the one
        // before left there.
        cache.flush();
        passes.push_back(pass.time(team));
    }
    return median(passes);
}

} // namespace

double whole_variables_read(const std::string& path, bool keep_float, bool backed) {
    // The type each variable is read as, and its fresh memory, mapped before the reads.
    std::vector<nc_type> types;
    // Held by pointer because fresh_array can be neither copied nor moved, which a growing vector
    // would need.
    std::vector<std::unique_ptr<fresh_array<char>>> buffers;
    {
        netcdf_file file = netcdf_file::open(path);
        int nvars = 0;
        testing::nc_ok(nc_inq_nvars(file.id(), &nvars), "nc_inq_nvars");
        for (int varid = 0; varid < nvars; ++varid) {
            nc_type type = NC_NAT;
            testing::nc_ok(nc_inq_vartype(file.id(), varid, &type), "nc_inq_vartype");
            // Integers stay int, floats stay float only with keep_float, and every other type is
            // read as double. The buffer size follows this choice: 1000 floats take 4000 bytes
            // when kept and 8000 when widened.
            types.push_back(type == NC_INT || (type == NC_FLOAT && keep_float) ? type : NC_DOUBLE);
            const std::size_t bytes =
                value_count(file.id(), varid) * (types.back() == NC_DOUBLE ? 8 : 4);
            buffers.push_back(std::make_unique<fresh_array<char>>(bytes));
            // Writing the pages here takes their page faults before the clock starts; otherwise
            // the reads below pay for them.
            if (backed) {
                std::fill_n(buffers.back()->data(), bytes, 0);
            }
        }
    }
    stopwatch clock;
    // Opened again inside the timed part, so the library's reading of the header counts. Variable
    // ids run from 0 without gaps, so the index into types is the id.
    netcdf_file file = netcdf_file::open(path);
    for (std::size_t varid = 0; varid < types.size(); ++varid) {
        const int id = static_cast<int>(varid);
        char* data = buffers[varid]->data();
        // The call must match the recorded type, since the buffer was sized for it.
        testing::nc_ok(types[varid] == NC_INT
                           ? nc_get_var_int(file.id(), id, reinterpret_cast<int*>(data))
                       : types[varid] == NC_FLOAT
                           ? nc_get_var_float(file.id(), id, reinterpret_cast<float*>(data))
                           : nc_get_var_double(file.id(), id, reinterpret_cast<double*>(data)),
                       "nc_get_var");
    }
    file.close();
    return clock.lap();
}

streaming_pass::streaming_pass(const std::vector<std::size_t>& read_bytes,
                               const std::vector<std::size_t>& write_bytes) {
    // Rounds up to whole eight-byte words, so 12 bytes become 2 words and 0 bytes stay 0.
    const auto words = [](std::size_t bytes) { return (bytes + 7) / 8; };
    for (const std::size_t bytes : read_bytes) {
        reads_.emplace_back(words(bytes), 3);
    }
    for (const std::size_t bytes : write_bytes) {
        writes_.emplace_back(words(bytes), 0);
    }
}

double streaming_pass::time(thread_team& team) {
    std::vector<std::uint64_t> sums(team.size(), 0);
    stopwatch clock;
    // Each share sums its part of every read array, then fills its part of every written array
    // with that sum, so the writes depend on the reads. No two shares touch the same element.
    team.run([&](work_share share) {
        std::uint64_t sum = 0;
        for (const std::vector<std::uint64_t>& array : reads_) {
            const item_range part = items_of(share, array.size());
            for (std::size_t k = part.first; k < part.end; ++k) {
                sum += array[k];
            }
        }
        for (std::vector<std::uint64_t>& array : writes_) {
            const item_range part = items_of(share, array.size());
            std::fill(array.begin() + static_cast<std::ptrdiff_t>(part.first),
                      array.begin() + static_cast<std::ptrdiff_t>(part.end), sum);
        }
        sums[share.part] = sum;
    });
    const double seconds = clock.lap();
    // Every word read holds 3, so the total is three times the number of words and equals 42 just
    // when 14 are read; the output is then one stray space.
    if (std::accumulate(sums.begin(), sums.end(), std::uint64_t{0}) == 42) {
        std::printf(" "); // keeps the reads from being optimised away
    }
    return seconds;
}

// 256 MiB in eight-byte words, 33554432 of them.
cache_flusher::cache_flusher() : buffer_(cache_flush_bytes / 8) {}

void cache_flusher::flush() {
    // The round number grows with each call, so every flush stores a value different from the last
    // one.
    std::fill(buffer_.begin(), buffer_.end(), ++round_);
}

const std::vector<unsigned>& kernel_thread_counts() {
    static const std::vector<unsigned> counts = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Counts the processors this thread may run on, not those of the machine, and falls back
        // to 1 if the call fails.
        const unsigned all = sched_getaffinity(0, sizeof set, &set) == 0
                                 ? static_cast<unsigned>(CPU_COUNT(&set))
                                 : 1;
        std::vector<unsigned> chosen;
        // With 3 processors the result is 1 and 2. The count 1 comes first whatever the machine,
        // and the benchmark's speed-ups rely on that by dividing by entry 0.
        for (const unsigned n : {1u, 2u, 4u}) {
            if (n <= all) {
                chosen.push_back(n);
            }
        }
        return chosen;
    }();
    return counts;
}

floor_times measure_floors(const std::filesystem::path& dir, const run_sizes& sizes,
                           std::uint64_t output_bytes) {
    // Must precede the reading of the settings, whose name is relative, as is that of the scratch
    // file.
    const testing::working_dir folder(dir);
    const remap_inputs config = read_remap_inputs("korva_use_in");
    const std::size_t n1 = sizes.grid1_size, n2 = sizes.grid2_size, levels = sizes.levels;

    floor_times f;
    f.weights_read = weights_read_floor(config.remap_wgt, false);
    f.weights_read_backed = weights_read_floor(config.remap_wgt, true);
    f.input_read = input_read_floor(config.infile, config.var, levels);
    f.output_definition = coordinates_write_floor(n2);
    // A record is taken as 1 + n1 + n2 eight-byte values: 12008 bytes for n1 = 1000 and n2 = 500.
    const records_write records = records_write_floor(output_bytes, levels, 8 * (1 + n1 + n2));
    f.writes = records.writes;
    f.flush = records.flush;
    // A first-order run has no gradients, so its figure stays 0. For n1 = 1000 and 3 terms per
    // cell, the pass reads 9000 bytes and writes 24000.
    if (sizes.second_order) {
        f.gradients = stream_floor({8 * n1, n1}, {8 * n1 * sizes.terms_per_cell});
    }
    // For n1 = 1000 and n2 = 500 this reads 26000 bytes and writes 12000.
    f.normalise_mask =
        stream_floor({8 * n2, 8 * n2, 4 * n2, 8 * n2, 8 * n1, 4 * n1}, {8 * n2, 8 * n1});
    return f;
}

} // namespace korva::bench
