#pragma once

#include "byte_reader.hpp"
#include "run.hpp"

#include <filesystem>
#include <string>

namespace korva::fuzz {

// What every fuzz target shares: a private folder for its files, the choice of a run from the
// fuzzer's bytes, and a run of the programs' main flow in the process.
//
// A stop is an expected end of a run. A crash, a sanitizer report, a hang, or any exception
// other than a stop (it escapes to libFuzzer) is a finding. Allocations beyond 64 MiB fail
// and throw std::bad_alloc as they would on a machine without the memory, which the programs
// turn into a stop, so that huge dimensions test that path and not the fuzzer's memory.

// A folder of this process's own under the system's temporary folder, removed at exit.
const std::filesystem::path& work_dir();

// The files a fuzz target writes for one run, in work_dir().
std::filesystem::path weights_path();
std::filesystem::path input_path();

// How a run is made, from the first byte of an input.
struct run_choice {
    program which = program::korva_use;
    bool fromregular = false;
    bool invertlat = false;
    unsigned variant = 0; // for the target: which base file to start from, 0 to 3
    bool second_convention = false;
};
run_choice choose_run(byte_reader& in);

// Writes the run configuration for the weights file weights, the input file input_path(),
// the variable var and the output file out.nc in work_dir(), and runs the program's main flow
// on it, which closes every file it opened, also after a stop.
void run_main_flow(const run_choice& choice, const std::filesystem::path& weights,
                   const std::string& var);

// The same run in a child process with the programs' signal handlers, for a file that the
// HDF5 library, which reads netCDF-4 files, may crash or loop on when it is damaged: a crash
// must end in the programs' own crash line and status 1, as a stop does. A sanitizer's report
// of an error inside the library is the library's, not a finding; one of an error in the
// programs' own code is. A run still going after 5 seconds is the library looping on the file,
// which is stopped and taken as its end. A child that ends in any other way aborts this
// process: a finding. The child's coverage is not seen by the fuzzer; the programs' own code
// meets netCDF-4 files in this process in the other targets.
void run_main_flow_isolated(const run_choice& choice, const std::filesystem::path& weights,
                            const std::string& var);

} // namespace korva::fuzz
