// korva_use run as a user runs it: weights file, input file and korva_use_in in a folder, the
// program started there, its standard output, exit status and output file checked. Expected
// values are worked out by hand below; the kernel adds link by link in link order as
//     first order:  d = f * w1 + d
//     3 weights:    d = ((f * w1 + d) + g1 * w2) + g2 * w3
//     4 weights:    d = (((f * w1 + d) + g1 * w2) + g2 * w3) + g3 * w4
// with g1 the east-west, g2 the north-south and g3 the cross gradient of the source cell.

#include "angles.hpp"
#include "korva_run.hpp"
#include "message_lines.hpp"
#include "nc_ok.hpp"
#include "nc_reader.hpp"
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::korva_run;
using testing::last_line;
using testing::missing;
using testing::nc_reader;
using testing::run_setup;
using testing::same_bits;
using testing::written_degrees;

const double M = missing;

fs::path korva_use() {
    return testing::korva_use_exe();
}

// The output coordinates of the fixture's default destination grid, centres (15, -5),
// (25, -5), (15, 5), (25, 5) in degrees of longitude and latitude.
void expect_default_coordinates(const nc_reader& out) {
    EXPECT_TRUE(same_bits(out.values("latitude"), {written_degrees(-5.0), written_degrees(-5.0),
                                                   written_degrees(5.0), written_degrees(5.0)}));
    EXPECT_TRUE(same_bits(out.values("longitude"), {written_degrees(15.0), written_degrees(25.0),
                                                    written_degrees(15.0), written_degrees(25.0)}));
}

// The fixture's default conservative map (fracarea) with two levels:
//   destination 1 = 0.5 * source 1 + 0.5 * source 2,  destination 2 = source 3,
//   destination 3 = 0.75 * source 4 + 0.25 * source 5, destination 4 = source 6.
run_setup two_levels() {
    run_setup setup;
    setup.input.time = {0.0, 6.0};
    setup.input.values = {1.0, 3.0, 5.0, 7.0, 11.0, 13.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    return setup;
}

// A 3 x 2 source field f = 1, 2, 4, 8, 16, 32 (rows f1 f2 f3 and f4 f5 f6). Both rows are
// edge rows, so the north-south factor is 1 and the cross factor c is 1; the east-west
// neighbours wrap round the row.
run_setup powers_of_two() {
    run_setup setup;
    setup.input.values = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0};
    return setup;
}

// Conservative, 3 weights per link, source cell 6 inactive. Gradients of f:
//   east-west  (E - W) * 0.5, an inactive neighbour replaced by the cell with factor 1:
//     g1 = (2-4)*.5 = -1, (4-1)*.5 = 1.5, (1-2)*.5 = -0.5,
//          (16-8)*1 = 8 (W = 6 inactive), (16-8)*1 = 8 (E = 6 inactive), 0 (inactive)
//   north-south (N - S) * 1, N of row 1 is row 2 and S of row 2 is row 1:
//     g2 = 8-1 = 7, 16-2 = 14, 4-4 = 0 (N = 6 inactive), 7, 14, 0 (inactive)
// Links, source -> destination (w1, w2, w3):
//   1 -> 1 (0.5, 0.25, 0.125):  ((1*.5 + 0) + -1*.25) + 7*.125         = 1.125
//   2 -> 1 (0.5, 0.5, -0.25):   ((2*.5 + 1.125) + 1.5*.5) + 14*-.25    = -0.625
//   3 -> 2 (1, 2, 4):           ((4*1 + 0) + -.5*2) + 0*4              = 3
//   4 -> 3 (0.75, 0.5, 0.25):   ((8*.75 + 0) + 8*.5) + 7*.25           = 11.75
//   5 -> 3 (0.25, -0.5, 0.5):   ((16*.25 + 11.75) + 8*-.5) + 14*.5     = 18.75
//   6 -> 4 (0.5, 1, 1):         ((32*.5 + 0) + 0*1) + 0*1              = 16
//   5 -> 4 (0.5, 0.125, 0.25):  ((16*.5 + 16) + 8*.125) + 14*.25       = 28.5
// The inactive cell's value 32 enters the remap; destination 4 keeps its value because the
// active source 5 reaches it (remapped mask 0 * 0.5 + 1 * 0.5 = 0.5).
run_setup second_order_conservative() {
    run_setup setup = powers_of_two();
    setup.fromregular = true;
    setup.weights.source.mask = {1, 1, 1, 1, 1, 0};
    setup.weights.src_address = {1, 2, 3, 4, 5, 6, 5};
    setup.weights.dst_address = {1, 1, 2, 3, 3, 4, 4};
    setup.weights.num_wts = 3;
    setup.weights.weights = {0.5,  0.25, 0.125, 0.5, 0.5, -0.25, 1.0, 2.0, 4.0,   0.75, 0.5,
                             0.25, 0.25, -0.5,  0.5, 0.5, 1.0,   1.0, 0.5, 0.125, 0.25};
    return setup;
}
const std::vector<double> second_order_conservative_field{-0.625, 3.0, 18.75, 28.5};

// Bicubic, 4 weights per link, every cell active. Gradients of f:
//   g1 = (2-4)*.5 = -1, (4-1)*.5 = 1.5, (1-2)*.5 = -0.5, (16-32)*.5 = -8, (32-8)*.5 = 12,
//        (8-16)*.5 = -4
//   g2 = 7, 14, 28 in both rows (8-1, 16-2, 32-4)
//   cross (north-row east-west - south-row east-west) * 1, each side (NE - NW) * 0.5 or
//   (SE - SW) * 0.5; on row 1 the south side is the cell's own row, on row 2 the north side:
//     g3 = -8 - -1 = -7, 12 - 1.5 = 10.5, -4 - -0.5 = -3.5, and the same on row 2.
// Links, source -> destination (w1, w2, w3, w4):
//   1 -> 1 (.25, .5, .125, .0625): (((1*.25 + 0) + -1*.5) + 7*.125) + -7*.0625     = 0.1875
//   5 -> 1 (.75, .25, .5, .125):   (((16*.75 + .1875) + 12*.25) + 14*.5) + 10.5*.125 = 23.5
//   3 -> 2 (1, 1, 1, 1):           (((4 + 0) + -.5) + 28) + -3.5                    = 28
//   6 -> 3 (.5, .5, .5, .5):       (((16 + 0) + -2) + 14) + -1.75                   = 26.25
//   2 -> 4 (1, 0, 0, 2):           (((2 + 0) + 0) + 0) + 10.5*2                     = 23
run_setup bicubic() {
    run_setup setup = powers_of_two();
    setup.fromregular = true;
    setup.weights.map_method = "Bicubic remapping";
    setup.weights.src_address = {1, 5, 3, 6, 2};
    setup.weights.dst_address = {1, 1, 2, 3, 4};
    setup.weights.num_wts = 4;
    setup.weights.weights = {0.25, 0.5, 0.125, 0.0625, 0.75, 0.25, 0.5, 0.125, 1.0, 1.0,
                             1.0,  1.0, 0.5,   0.5,    0.5,  0.5,  1.0, 0.0,   0.0, 2.0};
    return setup;
}
const std::vector<double> bicubic_field{23.5, 28.0, 26.25, 23.0};

// Source cell 3 and destination cell 2 inactive; links 1 -> 1 (0.5), 3 -> 1 (0.5),
// 2 -> 2 (1), 3 -> 3 (1); nothing reaches destination 4. Remapped source mask:
// 1*.5 + 0*.5 = 0.5, 1, 0, 0.
run_setup masked() {
    run_setup setup = two_levels();
    setup.input.values = {1.0, 3.0, 5.0, 7.0, 11.0, 13.0, 2.0, 4.0, 6.0, 8.0, 10.0, 12.0};
    setup.weights.source.mask = {1, 1, 0, 1, 1, 1};
    setup.weights.destination.mask = {1, 0, 1, 1};
    setup.weights.src_address = {1, 3, 2, 3};
    setup.weights.dst_address = {1, 1, 2, 3};
    setup.weights.weights = {0.5, 0.5, 1.0, 1.0};
    return setup;
}

TEST(KorvaUse, RemapsEveryLevelFirstOrderAndWritesTheSourceField) {
    const korva_run run(korva_use(), two_levels());
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    EXPECT_TRUE(same_bits(out.values("time"), {0.0, 6.0}));
    expect_default_coordinates(out);
    // Level 1: 3*.5 + (1*.5 + 0) = 2, 5*1 + 0 = 5, 11*.25 + (7*.75 + 0) = 8, 13.
    // Level 2 rounds: the same sums of the tenths, evaluated in the same order.
    EXPECT_TRUE(same_bits(out.values("field"),
                          {2.0, 5.0, 8.0, 13.0, 0.2 * 0.5 + (0.1 * 0.5 + 0.0), 0.3 * 1.0 + 0.0,
                           0.5 * 0.25 + (0.4 * 0.75 + 0.0), 0.6 * 1.0 + 0.0}));
    EXPECT_TRUE(same_bits(out.values("input"), two_levels().input.values));
    // The weights file's title reaches the output.
    EXPECT_EQ(out.text_att("", "title"), "korva test map");
}

TEST(KorvaUse, SecondOrderConservativeAddsTheRowAndColumnGradients) {
    const korva_run run(korva_use(), second_order_conservative());
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    EXPECT_TRUE(same_bits(out.values("field"), second_order_conservative_field));
    EXPECT_TRUE(same_bits(out.values("input"), {1.0, 2.0, 4.0, 8.0, 16.0, M}));
}

// The same map with source cell 6 active but holding its variable's _FillValue (32): at this
// level it is inactive for the gradients, so they are those worked out above, and its link
// 6 -> 4 is skipped. Destination 4 keeps only 5 -> 4, 16 + 1 + 3.5 = 12.5, scaled by the
// coverage of all active cells (0.5 + 0.5) over that of the valid ones (0 * 0.5 + 0.5).
TEST(KorvaUse, SecondOrderTreatsAFillValueBesideActiveCellsAsAnInactiveCell) {
    run_setup setup = second_order_conservative();
    setup.weights.source.mask[5] = 1;
    setup.input.attributes = {{"_FillValue", NC_DOUBLE, {32.0}}};
    const korva_run run(korva_use(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    EXPECT_TRUE(same_bits(out.values("field"), {-0.625, 3.0, 18.75, 12.5 * (1.0 / 0.5)}));
    EXPECT_TRUE(same_bits(out.values("input"), {1.0, 2.0, 4.0, 8.0, 16.0, M}));
}

TEST(KorvaUse, SecondOrderBicubicAddsTheCrossGradient) {
    const korva_run run(korva_use(), bicubic());
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_TRUE(same_bits(run.output().values("field"), bicubic_field));
}

struct normalisation_case {
    const char* map_method;
    const char* normalization;
    bool fromregular;
    std::vector<double> field;
};

TEST(KorvaUse, NormalisesConservativeMapsByTheirOptionAndNoOtherMap) {
    // Remapped first order: 2, 5, 8, 13 (as in the first test). Destination fractions
    // 0.5, 0, 1, 0.25 and areas 4, 3, 0, 0.5:
    //   none:     divided by frac * area = 2, 0, 0, 0.125:  1, 0 (zero), 0 (zero), 104
    //   destarea: divided by frac:                          4, 0 (zero), 8, 52
    //   fracarea, and every map that is not conservative:  unchanged.
    // A zero divisor gives 0, not the missing value: every cell is active and reached.
    const std::vector<normalisation_case> cases = {
        {"Conservative remapping", "none", false, {1.0, 0.0, 0.0, 104.0}},
        {"Conservative remapping", "destarea", false, {4.0, 0.0, 8.0, 52.0}},
        {"Conservative remapping", "fracarea", false, {2.0, 5.0, 8.0, 13.0}},
        {"Bilinear remapping", "destarea", true, {2.0, 5.0, 8.0, 13.0}},
        {"Distance weighted avg of nearest neighbors", "none", false, {2.0, 5.0, 8.0, 13.0}},
    };
    for (const normalisation_case& c : cases) {
        SCOPED_TRACE(std::string(c.map_method) + ", " + c.normalization);
        run_setup setup;
        setup.weights.map_method = c.map_method;
        setup.weights.normalization = c.normalization;
        setup.weights.destination.frac = {0.5, 0.0, 1.0, 0.25};
        setup.weights.destination.area = {4.0, 3.0, 0.0, 0.5};
        setup.fromregular = c.fromregular;
        const korva_run run(korva_use(), setup);
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        EXPECT_TRUE(same_bits(run.output().values("field"), c.field));
    }
}

TEST(KorvaUse, MarksInactiveAndUnreachedCellsMissingAndMasksTheSourceRecord) {
    const korva_run run(korva_use(), masked());
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    // Destination 1 adds the inactive source 3 with its unmasked value: 5*.5 + (1*.5 + 0) = 3
    // and 6*.5 + (2*.5 + 0) = 4. Destination 2 is inactive, 3 is reached only from the
    // inactive source 3, and nothing reaches 4.
    EXPECT_TRUE(same_bits(out.values("field"), {3.0, M, M, M, 4.0, M, M, M}));
    // Each record of input is masked at source cell 3, after its level was remapped.
    EXPECT_TRUE(same_bits(out.values("input"),
                          {1.0, 3.0, M, 7.0, 11.0, 13.0, 2.0, 4.0, M, 8.0, 10.0, 12.0}));
    EXPECT_TRUE(same_bits({out.double_att("field", "missing_value")}, {M}));
}

TEST(KorvaUse, ASuccessfulRunPrintsTheEchoTheReadersLinesAndOutputFileDefined) {
    const korva_run run(korva_use(), two_levels());
    EXPECT_EQ(run.result().exit_status, 0);
    EXPECT_EQ(run.result().output, " &remap_inputs\n"
                                   " remap_wgt = 'weights.nc',\n"
                                   " infile = 'in.nc',\n"
                                   " invertlat = .false.,\n"
                                   " var = 'field',\n"
                                   " fromregular = .false.,\n"
                                   " outfile = 'out.nc'\n"
                                   " /\n"
                                   " Reading remapping:korva test map\n"
                                   " From file:weights.nc\n"
                                   "  \n"
                                   " Remapping between:source 3x2\n"
                                   " and destination 2x2\n"
                                   "  \n"
                                   " output file defined\n");
}

TEST(KorvaUse, WithoutTimeLevelsWritesTheDefinitionsAndCoordinatesOnly) {
    run_setup setup;
    setup.input.time = {};
    setup.input.values = {};
    const korva_run run(korva_use(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_EQ(last_line(run.result().output), " output file defined");
    const nc_reader out = run.output();
    EXPECT_EQ(out.dims(), (std::vector<std::pair<std::string, std::size_t>>{
                              {"x", 2}, {"y", 2}, {"inx", 3}, {"iny", 2}, {"time", 0}}));
    expect_default_coordinates(out);
    EXPECT_TRUE(same_bits(out.values("time"), {}));
    EXPECT_TRUE(same_bits(out.values("field"), {}));
    EXPECT_TRUE(same_bits(out.values("input"), {}));
}

TEST(KorvaUse, WithoutATimeDimensionWritesOneLevelAtTimeOne) {
    run_setup setup;
    setup.input.has_time = false;
    const korva_run run(korva_use(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    EXPECT_TRUE(same_bits(out.values("time"), {1.0}));
    EXPECT_EQ(out.atts("time"), std::vector<std::string>{});
    EXPECT_TRUE(same_bits(out.values("field"), {2.0, 5.0, 8.0, 13.0}));
    EXPECT_TRUE(same_bits(out.values("input"), {1.0, 3.0, 5.0, 7.0, 11.0, 13.0}));
}

TEST(KorvaUse, RemapsFromASourceGridOfRankOne) {
    run_setup setup = two_levels();
    setup.weights.source.dims = {6};
    setup.input.nlon = 6;
    setup.input.nlat = 0;
    const korva_run run(korva_use(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    EXPECT_EQ(out.vars()[3], "input type " + std::to_string(NC_DOUBLE) + " (time,inx)");
    EXPECT_TRUE(same_bits(out.values("field"),
                          {2.0, 5.0, 8.0, 13.0, 0.2 * 0.5 + (0.1 * 0.5 + 0.0), 0.3 * 1.0 + 0.0,
                           0.5 * 0.25 + (0.4 * 0.75 + 0.0), 0.6 * 1.0 + 0.0}));
    EXPECT_TRUE(same_bits(out.values("input"), setup.input.values));
}

TEST(KorvaUse, InvertlatReversesTheSourceRowsBeforeTheRemap) {
    run_setup setup;
    setup.invertlat = true;
    const korva_run run(korva_use(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    // The file's rows 1 3 5 and 7 11 13 become source rows 7 11 13 and 1 3 5:
    // 11*.5 + (7*.5 + 0) = 9, 13, 3*.25 + (1*.75 + 0) = 1.5, 5.
    EXPECT_TRUE(same_bits(out.values("field"), {9.0, 13.0, 1.5, 5.0}));
    EXPECT_TRUE(same_bits(out.values("input"), {7.0, 11.0, 13.0, 1.0, 3.0, 5.0}));
}

TEST(KorvaUse, BothWeightsConventionsGiveTheSameOutputValues) {
    const std::vector<std::pair<const char*, run_setup>> cases = {
        {"one weight per link, masked cells", masked()},
        {"three weights per link", second_order_conservative()},
        {"four weights per link", bicubic()},
    };
    for (const auto& [label, setup] : cases) {
        SCOPED_TRACE(label);
        run_setup kob = setup;
        kob.weights.conventions = "TELV-KOB";
        const korva_run package_run(korva_use(), setup);
        const korva_run kob_file_run(korva_use(), kob);
        ASSERT_EQ(package_run.result().exit_status, 0) << package_run.result().output;
        ASSERT_EQ(kob_file_run.result().exit_status, 0) << kob_file_run.result().output;
        const nc_reader a = package_run.output();
        const nc_reader b = kob_file_run.output();
        for (const char* var : {"time", "latitude", "longitude", "input", "field"}) {
            EXPECT_TRUE(same_bits(b.values(var), a.values(var))) << var;
        }
    }
}

TEST(KorvaUse, ABicubicMapOnAGridNotDeclaredRegularStopsAtTheFirstLevel) {
    run_setup setup = bicubic();
    setup.fromregular = false;
    setup.input.time = {0.0, 6.0};
    setup.input.values.insert(setup.input.values.end(), 6, 1.0);
    const korva_run run(korva_use(), setup);
    EXPECT_EQ(run.result().exit_status, 1);
    const std::string& output = run.result().output;
    EXPECT_TRUE(output.ends_with(" output file defined\n"
                                 " Input grid is not regular, bicubic interpolation \n"
                                 "              is not possible : We stop \n"))
        << output;
    // The output file was defined when the stop came, under its temporary name, and is gone
    // with it: nothing is left in the folder.
    EXPECT_FALSE(std::filesystem::exists(run / "out.nc"));
    for (const auto& entry : std::filesystem::directory_iterator(run / "")) {
        EXPECT_NE(entry.path().filename().string().rfind(".out.nc.korva-", 0), 0u) << entry.path();
    }
}

struct early_stop_case {
    const char* label;
    run_setup setup;
    std::string message;
};

TEST(KorvaUse, StopsBeforeCreatingTheOutputWhenTheMapCannotBeApplied) {
    std::vector<early_stop_case> cases;
    {
        run_setup setup;
        setup.fromregular = true;
        cases.push_back({"second-order conservative with one weight", setup,
                         "A second-order conservative remap needs 3 weights per link, the "
                         "weights file has 1"});
    }
    {
        run_setup setup = second_order_conservative();
        setup.weights.num_wts = 4;
        setup.weights.weights.resize(4 * 7, 0.0);
        cases.push_back({"second-order conservative with four weights", setup,
                         "A second-order conservative remap needs 3 weights per link, the "
                         "weights file has 4"});
    }
    {
        run_setup setup = bicubic();
        setup.weights.num_wts = 2;
        setup.weights.weights.resize(2 * 5, 0.0);
        cases.push_back({"bicubic with two weights", setup,
                         "A second-order bicubic remap needs 3 or 4 weights per link, the "
                         "weights file has 2"});
    }
    {
        run_setup setup = second_order_conservative();
        setup.weights.source.dims = {6};
        setup.input.nlon = 6;
        setup.input.nlat = 0;
        cases.push_back({"second order on a source grid of rank one", setup,
                         "A second-order conservative remap needs a source grid of rows and "
                         "columns, the source grid has rank 1"});
    }
    {
        run_setup setup;
        setup.weights.destination.dims = {2, 1, 2};
        cases.push_back({"destination grid of rank three", setup,
                         "The destination grid has rank 3: the output file holds destination "
                         "grids of rank 1 or 2 only"});
    }
    for (const early_stop_case& c : cases) {
        SCOPED_TRACE(c.label);
        const korva_run run(korva_use(), c.setup);
        EXPECT_EQ(run.result().exit_status, 1);
        EXPECT_EQ(last_line(run.result().output), c.message) << run.result().output;
        EXPECT_FALSE(fs::exists(run / "out.nc"));
    }
}

TEST(KorvaUse, RefusesAnOutfileThatIsOneOfItsInputs) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"in.nc", "The output file in.nc is the input file in.nc: choose another outfile"},
        {"weights.nc",
         "The output file weights.nc is the weights file weights.nc: choose another outfile"},
    };
    for (const auto& [outfile, message] : cases) {
        SCOPED_TRACE(outfile);
        testing::temp_dir dir;
        run_setup setup;
        setup.outfile = outfile;
        testing::write_run_files(dir.path(), setup);
        const std::string input_before = testing::read_text(dir / "in.nc");
        const std::string weights_before = testing::read_text(dir / "weights.nc");
        const testing::exe_result result = testing::run_exe(korva_use(), dir.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(last_line(result.output), message) << result.output;
        EXPECT_EQ(testing::read_text(dir / "in.nc"), input_before);
        EXPECT_EQ(testing::read_text(dir / "weights.nc"), weights_before);
    }
}

// A second-order conservative map from 12 x 8 source cells to 6 x 4 destination cells, each
// destination cell taking the 2 x 2 source cells it covers. The links are listed source cell
// after source cell, so that they are not grouped by destination; some source cells are
// inactive; five levels of values of very different sizes, so that any change in the order
// of the additions shows in the result.
run_setup scattered_map() {
    run_setup setup;
    setup.fromregular = true;
    setup.weights.source = testing::regular_grid(12, 8, -55.0, -35.0, 10.0);
    setup.weights.destination = testing::regular_grid(6, 4, -50.0, -30.0, 20.0);
    setup.weights.num_wts = 3;
    setup.weights.src_address.clear();
    setup.weights.dst_address.clear();
    setup.weights.weights.clear();
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 12; ++i) {
            const int s = i + 12 * j;
            setup.weights.source.mask[static_cast<std::size_t>(s)] = s % 7 == 3 ? 0 : 1;
            setup.weights.src_address.push_back(s + 1);
            setup.weights.dst_address.push_back(i / 2 + 6 * (j / 2) + 1);
            setup.weights.weights.insert(setup.weights.weights.end(),
                                         {0.25 + 0.001 * s, 0.125, -0.0625 * (s % 3)});
        }
    }
    setup.input.nlon = 12;
    setup.input.nlat = 8;
    setup.input.time = {0.0, 6.0, 12.0, 18.0, 24.0};
    setup.input.values.clear();
    for (int t = 0; t < 5; ++t) {
        for (int s = 0; s < 96; ++s) {
            setup.input.values.push_back((s % 5 == 0 ? 1.0e16 : 0.1 * s) - t * 1.0e15 + 1.0 / 3.0);
        }
    }
    return setup;
}

// The same with missing values: -999 as the variable's _FillValue, at some active cells in
// some levels.
run_setup scattered_map_with_gaps() {
    run_setup setup = scattered_map();
    setup.input.attributes = {{"_FillValue", NC_DOUBLE, {-999.0}}};
    for (std::size_t k = 0; k < setup.input.values.size(); k += 11) {
        setup.input.values[k] = -999.0;
    }
    return setup;
}

TEST(KorvaUse, WritesTheSameBytesAtOneAndAtFourThreads) {
    run_setup inverted = scattered_map();
    inverted.invertlat = true;
    run_setup first_order = scattered_map();
    first_order.fromregular = false;
    run_setup bicubic_not_regular = bicubic();
    bicubic_not_regular.fromregular = false;
    const std::vector<std::pair<const char*, run_setup>> cases = {
        {"first order, two levels", two_levels()},
        {"second order, three weights", second_order_conservative()},
        {"bicubic, four weights", bicubic()},
        {"masked cells", masked()},
        {"links not grouped by destination, second order", scattered_map()},
        {"links not grouped by destination, first order", first_order},
        {"rows reversed", inverted},
        {"missing values", scattered_map_with_gaps()},
        {"the bicubic stop of the first level", bicubic_not_regular},
    };
    for (const auto& [label, setup] : cases) {
        SCOPED_TRACE(label);
        const testing::thread_count_runs runs =
            testing::run_at_thread_counts(korva_use(), setup, {1, 4});
        EXPECT_EQ(runs.differences, "");
        EXPECT_EQ(runs.exit_status, &setup == &cases.back().second ? 1 : 0);
    }
}

// A first-order map from 64 x 32 source cells to 32 x 16 destination cells, each taking the
// 2 x 2 source cells it covers, and six levels: records of 20488 bytes, which begin and end
// inside blocks of the file and span several.
run_setup large_records() {
    run_setup setup;
    setup.weights.source = testing::regular_grid(64, 32, -157.5, -77.5, 5.0);
    setup.weights.destination = testing::regular_grid(32, 16, -155.0, -75.0, 10.0);
    setup.weights.src_address.clear();
    setup.weights.dst_address.clear();
    setup.weights.weights.clear();
    for (int j = 0; j < 32; ++j) {
        for (int i = 0; i < 64; ++i) {
            setup.weights.src_address.push_back(i + 64 * j + 1);
            setup.weights.dst_address.push_back(i / 2 + 32 * (j / 2) + 1);
            setup.weights.weights.push_back(0.25);
        }
    }
    setup.input.nlon = 64;
    setup.input.nlat = 32;
    setup.input.time = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    setup.input.values.clear();
    for (int t = 0; t < 6; ++t) {
        for (int s = 0; s < 64 * 32; ++s) {
            setup.input.values.push_back(0.5 * s + 1000.0 * t);
        }
    }
    return setup;
}

TEST(KorvaUse, WritesTheSameBytesThroughThePageCacheAsStraightToTheDisk) {
    if (const std::optional<std::string> reason = testing::shim_untestable()) {
        GTEST_SKIP() << *reason;
    }
    const run_setup setup = large_records();
    const testing::korva_run straight(korva_use(), setup);
    testing::exe_options refused;
    testing::preload_shim(refused, {{"KORVA_SHIM_NO_DIRECT", "1"}});
    const testing::korva_run cached(korva_use(), setup, refused);
    ASSERT_EQ(straight.result().exit_status, 0) << straight.result().output;
    ASSERT_EQ(cached.result().exit_status, 0) << cached.result().output;
    EXPECT_EQ(cached.result().output, straight.result().output);
    EXPECT_TRUE(testing::read_text(cached / "out.nc") == testing::read_text(straight / "out.nc"));
    // Level 5 of destination cell 0: the four source cells 0, 1, 64 and 65.
    const std::vector<double> field = straight.output().values("field");
    ASSERT_EQ(field.size(), 6u * 512u);
    EXPECT_EQ(field[5 * 512], 0.25 * (5000.0 + 5000.5 + 5032.0 + 5032.5));
}

// Flips one bit of the only stored copy of value in the file at path.
void corrupt(const fs::path& path, double value) {
    std::string bytes = testing::read_text(path);
    const std::string pattern(reinterpret_cast<const char*>(&value), sizeof value);
    const std::size_t at = bytes.find(pattern);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(pattern, at + 1), std::string::npos);
    bytes[at] ^= 1;
    testing::write_text(path, bytes);
}

TEST(KorvaUse, ALevelThatCannotBeReadStopsAfterTheLevelsBeforeItNamingTheLevel) {
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        testing::temp_dir dir;
        run_setup setup = two_levels();
        testing::write_run_files(dir.path(), setup);
        {
            // The same input as netCDF-4, a checksummed chunk per level, the second corrupt.
            testing::nc_writer file(dir / "in.nc", NC_CLOBBER | NC_NETCDF4);
            file.dim("time", 2);
            file.dim("lat", 2);
            file.dim("lon", 3);
            file.var("time", NC_DOUBLE, {"time"});
            const int field = file.var("field", NC_DOUBLE, {"time", "lat", "lon"});
            const std::size_t level_chunk[3] = {1, 2, 3};
            testing::nc_ok(nc_def_var_chunking(file.id(), field, NC_CHUNKED, level_chunk),
                           "nc_def_var_chunking");
            testing::nc_ok(nc_def_var_fletcher32(file.id(), field, NC_FLETCHER32),
                           "nc_def_var_fletcher32");
            file.put("time", setup.input.time);
            file.put("field", setup.input.values);
        }
        corrupt(dir / "in.nc", 0.4);
        const testing::exe_result result =
            testing::run_exe(korva_use(), dir.path(), {.threads = threads});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(last_line(result.output), "Problem reading input data at level 2 of in.nc")
            << result.output;
        // A stop leaves no output: the first level was written under the temporary name only.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.nc"));
    }
}

TEST(KorvaUse, StopsBeforeReadingAnythingWhenKorvaThreadsIsNotACount) {
    for (const unsigned threads : {0u, 1025u}) {
        SCOPED_TRACE(threads);
        const korva_run run(korva_use(), two_levels(), {.threads = threads});
        EXPECT_EQ(run.result().exit_status, 1);
        EXPECT_EQ(run.result().output, "KORVA_THREADS must be a whole number from 1 to 1024, "
                                       "not '" +
                                           std::to_string(threads) + "'\n");
        EXPECT_FALSE(fs::exists(run / "out.nc"));
    }
}

TEST(KorvaUse, TakesAnEmptyKorvaThreadsAsUnset) {
    // As a shell leaves it after KORVA_THREADS= ; the run takes its default.
    const korva_run run(korva_use(), two_levels(), {.environment = {{"KORVA_THREADS", ""}}});
    EXPECT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_TRUE(fs::exists(run / "out.nc"));
}

} // namespace
} // namespace korva
