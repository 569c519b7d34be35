// Times the compute of every level of an input file held in memory, as the programs run it
// (each level as doubles, then its compute: gradients, remap, normalisation, masking or the
// donor fill, with the input's missing values), without the file steps: the C++ side of
// bench/python_bench.py, which times the Python module's Weights.remap on the same levels.
//
// Usage: level_compute_bench WEIGHTS INPUT VAR FROMREGULAR EXTRAPOLATE REPEATS
// (FROMREGULAR and EXTRAPOLATE 0 or 1). Prints the fastest time of the REPEATS passes over all
// levels: "levels N seconds S".

#include "input_read.hpp"
#include "level_compute.hpp"
#include "level_remap.hpp"
#include "stop.hpp"
#include "stopwatch.hpp"
#include "weights_read.hpp"
#include "work_arrays.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: level_compute_bench WEIGHTS INPUT VAR FROMREGULAR EXTRAPOLATE "
                     "REPEATS\n";
        return 2;
    }
    using namespace korva;
    try {
        std::ostringstream lines;
        const weights_file weights = read_weights(argv[1], lines).weights;
        input_field input = read_input(argv[2], argv[3], false, weights.source, lines);
        const bool fromregular = std::string(argv[4]) == "1";
        const fill_rule fill =
            std::string(argv[5]) == "1" ? fill_rule::nearest_donor : fill_rule::missing_value;
        const int repeats = std::stoi(argv[6]);
        const level_remap how = choose_level_remap(weights.map_type, fromregular);
        check_second_order_is_possible(how, weights);

        work_arrays work;
        allocate_work_arrays(work, fill, how, weights, {.missing_data = !input.missing.empty()});
        prepare_levels(fill, weights, work, {});
        // Every level read at its stored width before the timing, which covers the widening.
        const auto ntime = static_cast<std::size_t>(input.ntime);
        std::vector<source_level> levels;
        for (std::size_t n = 0; n < ntime; ++n) {
            levels.push_back(allocate_level(input));
            read_level(input, n, levels.back());
        }
        std::vector<double> widened(input.level_size());
        double best = std::numeric_limits<double>::infinity();
        for (int pass = 0; pass < repeats; ++pass) {
            bench::stopwatch watch;
            for (std::size_t n = 0; n < ntime; ++n) {
                source_level& level = levels[n];
                if (!level.usable_as_is(false)) {
                    widen_cells(level.view(), static_cast<std::size_t>(input.nlon), false, widened,
                                0, widened.size());
                }
                compute_level(fill, how, weights, work,
                              level.usable_as_is(false) ? level.doubles() : widened, input.missing);
            }
            best = std::min(best, watch.lap());
        }
        std::printf("levels %zu seconds %.6f\n", ntime, best);
    } catch (const Stop& stop) {
        std::cerr << "level_compute_bench: " << stop.message() << '\n';
        return 1;
    }
    return 0;
}
