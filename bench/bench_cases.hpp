#pragma once

#include "example_maps.hpp"

#include <netcdf.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korva::bench {

// Grids of the cases: quarter degree, one degree, and one of the size of the T42 Gaussian grid
// (2.8 degrees), here regular.
inline constexpr example::latlon_grid quarter_degree{1440, 720};
inline constexpr example::latlon_grid one_degree{360, 180};
inline constexpr example::latlon_grid t42_like{128, 64};

// One run of the benchmark: a program on a weights file and an input file of the case folder,
// from the run configuration in the run's own subfolder.
struct bench_run {
    std::string name;         // also the subfolder holding korva_use_in
    std::string program;      // "korva_use" or "korva_use_extrap"
    std::string weights;      // file name in the case folder
    std::string input;        // file name in the case folder
    bool fromregular = false; // second order for conservative maps
    std::string description;
    // For a run of korva_use_extrap, the most its whole run may take against korva_use's on
    // the same files (0: no target).
    double against_korva_use = 0.0;
};

// The runs of the benchmark, in the order the runner takes them.
const std::vector<bench_run>& bench_runs();

// Writes every weights file, input file and run configuration of bench_runs() into folder,
// reproducibly from seed: the same seed gives the same files. Returns false, writing nothing,
// when the folder already holds every case of that seed.
bool write_bench_cases(const std::filesystem::path& folder, std::uint64_t seed);

} // namespace korva::bench
