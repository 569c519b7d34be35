// Writes the benchmark cases into the folder given as the first argument: the weights files,
// the input files and a subfolder with the run configuration of each run. The optional second
// argument is the seed of the input fields' noise (default 1); the same seed gives the same
// files. A folder that already holds every case of the seed is left as it is.

#include "bench_cases.hpp"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: make_bench_cases FOLDER [SEED]\n";
        return 2;
    }
    try {
        const std::uint64_t seed = argc == 3 ? std::stoull(argv[2]) : 1;
        std::cout << "Writing the benchmark cases to " << argv[1] << " (seed " << seed << "):\n";
        if (!korva::bench::write_bench_cases(argv[1], seed)) {
            std::cout << "  already there\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "make_bench_cases: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
