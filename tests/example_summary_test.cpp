/*
 * Checks the printed summary of a remapped output against means worked out by hand. weighted_mean
 * and count_missing are called on small vectors first; then summarise reads a weights file and an
 * output file that the helpers write into a temporary directory. Since summarise gets only paths,
 * both files must be written before it runs. The two must also agree in size, 4 source cells and 2
 * destination cells a level; the last test breaks that and expects an exception.
 */
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "summary.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace korva::example {
namespace {

using testing::missing;

TEST(ExampleSummary, WeightedMeanLeavesOutMissingValues) {
    const std::vector<double> values = {1.0, missing, 4.0};
    const std::vector<double> weights = {1.0, 5.0, 3.0};
    // The weight 5 of the missing value leaves the divisor too: (1 * 1 + 4 * 3) / (1 + 3) = 3.25.
    EXPECT_DOUBLE_EQ(weighted_mean(values, missing, weights), (1.0 + 12.0) / 4.0);
    // With no value left the mean is nan rather than 0.
    EXPECT_TRUE(std::isnan(weighted_mean(std::vector<double>{missing}, missing, weights)));
    EXPECT_EQ(count_missing(values, missing), 1);
}

// A weights file holding only what the summary reads: source areas 1 to 4, destination areas
// 10 and 20 with fractions 0.5 and 1.
void write_weights(const std::filesystem::path& path, bool second_convention) {
    testing::nc_writer file(path);
    file.global_text_att("conventions", second_convention ? "TELV-KOB" : "KORVA");
    file.dim("a", 4);
    file.dim("b", 2);
    file.var(second_convention ? "area_a" : "src_grid_area", NC_DOUBLE, {"a"});
    file.var(second_convention ? "area_b" : "dst_grid_area", NC_DOUBLE, {"b"});
    file.var(second_convention ? "frac_b" : "dst_grid_frac", NC_DOUBLE, {"b"});
    file.put(second_convention ? "area_a" : "src_grid_area", std::vector<double>{1, 2, 3, 4});
    file.put(second_convention ? "area_b" : "dst_grid_area", std::vector<double>{10, 20});
    file.put(second_convention ? "frac_b" : "dst_grid_frac", std::vector<double>{0.5, 1.0});
}

// An output file of two levels on a 2 x 2 source and a 2 x 1 destination grid.
void write_output(const std::filesystem::path& path) {
    testing::nc_writer file(path);
    file.dim("x", 2);
    file.dim("y", 1);
    file.dim("inx", 2);
    file.dim("iny", 2);
    file.dim("time", NC_UNLIMITED);
    file.var("time", NC_DOUBLE, {"time"});
    file.var("input", NC_DOUBLE, {"time", "iny", "inx"});
    file.double_att("input", "missing_value", {missing});
    file.var("sst", NC_DOUBLE, {"time", "y", "x"});
    file.double_att("sst", "missing_value", {missing});
    file.put_slab("time", {0}, {2}, {0.0, 6.5});
    // The last dimension varies fastest: the first four values are level 1, cell 2 missing, and
    // the last four are level 2.
    file.put_slab("input", {0, 0, 0}, {2, 2, 2},
                  {1.0, missing, 3.0, 5.0, missing, missing, missing, missing});
    file.put_slab("sst", {0, 0, 0}, {2, 1, 2}, {2.0, 4.0, missing, 6.0});
}

TEST(ExampleSummary, PrintsTheMeansAndMissingCellsOfEveryLevel) {
    for (bool second_convention : {false, true}) {
        testing::temp_dir dir;
        write_weights(dir / "w.nc", second_convention);
        write_output(dir / "out.nc");
        std::ostringstream out;
        summarise(out, dir / "out.nc", "sst", dir / "w.nc");
        // Level 1: input (1 * 1 + 3 * 3 + 4 * 5) / 8 = 3.75; output (5 * 2 + 20 * 4) / 25 = 3.6.
        // Level 2: no input value; output 6 in the one cell that is not missing.
        const std::string level_1 =
            "     1         0    3.750000000000    3.600000000000    -1.5e-01       0 of 2\n";
        // The fifth column is the output's mean less the input's: 3.6 - 3.75 = -0.15 at level 1,
        // and nan here because the input has no mean.
        const std::string level_2 =
            "     2       6.5               nan    6.000000000000         nan       1 of 2\n";
        EXPECT_NE(out.str().find(level_1 + level_2), std::string::npos) << out.str();
        // rfind from position 0 can match only at the start, so this asks whether the text begins
        // with the title.
        EXPECT_EQ(out.str().rfind(" Summary of sst in ", 0), 0u) << out.str();
    }
}

TEST(ExampleSummary, RefusesAnOutputOfOtherGrids) {
    testing::temp_dir dir;
    write_weights(dir / "w.nc", false);
    {
        testing::nc_writer file(dir / "out.nc");
        file.dim("time", 1);
        file.dim("x", 3);
        file.var("time", NC_DOUBLE, {"time"});
        file.var("input", NC_DOUBLE, {"time", "x"});
        file.var("sst", NC_DOUBLE, {"time", "x"});
    }
    std::ostringstream out;
    try {
        summarise(out, dir / "out.nc", "sst", dir / "w.nc");
        // Without this a normal return would skip the catch block and the test would pass.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        // The 4 cells come from the source areas of the weights file, the 3 values from the input
        // variable here.
        EXPECT_EQ(std::string(error.what()), "input holds 3 values, not 1 levels of 4 cells");
    }
}

} // namespace
} // namespace korva::example
