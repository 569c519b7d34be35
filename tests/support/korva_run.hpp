#pragma once

#include "nc_reader.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"

#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva::testing {

// The input data file of a run: one variable over (time, lat, lon) in file order,
// the time and latitude dimensions optional. The time dimension is unlimited and has a
// coordinate variable of the same name.
struct input_fixture {
    std::string var = "field";
    std::size_t nlon = 3;
    std::size_t nlat = 2; // 0: no latitude dimension
    bool has_time = true;
    std::vector<double> time{0.0}; // one value per level, when has_time
    // Level after level, each level's rows one after the other, longitude fastest; without a
    // time dimension, one level.
    std::vector<double> values{1.0, 3.0, 5.0, 7.0, 11.0, 13.0};
    nc_type type = NC_DOUBLE; // the variable's stored type; the library converts the values
    // Numeric attributes of the variable, such as _FillValue and missing_value.
    struct attribute {
        std::string name;
        nc_type type;
        std::vector<double> values;
    };
    std::vector<attribute> attributes;
};

// Everything a user puts in the folder of a run: the weights file "weights.nc", the input
// file "in.nc" and the run configuration korva_use_in naming them.
struct run_setup {
    weights_fixture weights;
    input_fixture input;
    bool fromregular = false;
    bool invertlat = false;
    std::string outfile = "out.nc";
};

void write_run_files(const std::filesystem::path& dir, const run_setup& setup);

// One run of a program in a fresh folder: writes the files of setup there, runs the program
// (as options say) and keeps the folder, with the output file, for the checks.
class korva_run {
  public:
    korva_run(const std::filesystem::path& exe, const run_setup& setup,
              const exe_options& options = {});

    const exe_result& result() const { return result_; }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    // Opens the output file for reading.
    nc_reader output() const { return nc_reader(dir_ / outfile_); }

  private:
    temp_dir dir_;
    std::string outfile_;
    exe_result result_;
};

// The runs of one setup at several thread counts: how each run differs from the first, in exit
// status, standard output, or the bytes of its output file (or whether it wrote one), empty
// when none differs; and the first run's exit status.
struct thread_count_runs {
    std::string differences;
    int exit_status = -1;
};

// Runs setup with exe once at each of the thread counts (KORVA_THREADS).
thread_count_runs run_at_thread_counts(const std::filesystem::path& exe, const run_setup& setup,
                                       const std::vector<unsigned>& counts);

} // namespace korva::testing
