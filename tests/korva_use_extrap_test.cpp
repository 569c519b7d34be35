// korva_use_extrap run as a user runs it, and compared with korva_use on the same folder's
// files. The donors below follow from the geometry of the cell centres; the distances quoted
// are great-circle angles in degrees, rounded, far enough apart for rounding not to matter
// except where a tie is built on purpose.

#include "angles.hpp"
#include "korva_run.hpp"
#include "nc_reader.hpp"
#include "output_checks.hpp"
#include "weights_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::korva_run;
using testing::missing;
using testing::nc_reader;
using testing::run_setup;
using testing::same_bits;

const double M = missing;

fs::path korva_use() {
    return testing::korva_use_exe();
}
fs::path korva_use_extrap() {
    return testing::korva_use_extrap_exe();
}

// Source grid of 3 x 2 cells centred at longitudes -10, 0, 10 on latitude -5 (cells 1 to 3)
// and on latitude 5 (cells 4 to 6), in degrees; source cell 2 is inactive. Two levels,
// f = 1, 2, 4, 8, 16, 32 and f = 0.25, 0.5, 1, 2, 4, 8.
// Destination cells, centres as (longitude, latitude):
//   1 (-5, -5), active; links 1 -> 1 (0.5) and 2 -> 1 (0.5): remapped source mask 0.5, so
//     partially covered and kept: 2*.5 + (1*.5 + 0) = 1.5 and .5*.5 + (.25*.5 + 0) = 0.375.
//   2 (-9, 4), inactive, although source 6 reaches it (6 -> 2, weight 1): filled from
//     source 4 (-10, 5) at 1.4; source 5 is at 9.0 and source 1 at 9.1.
//   3 (0, -5), active, no link: filled. The inactive source 2 lies at distance 0; sources 1
//     and 3 at longitudes -10 and 10 on the same latitude are equally near (9.96, the same
//     bits: cos and sin of -a and a differ in sign only, and the sine meets a factor
//     sin 0 = 0), before source 5 at 10.0. The lower address wins: source 1.
//   4 (8, 6), active, reached only from the inactive source 2 (2 -> 4, weight 1): filled
//     from source 6 (10, 5) at 2.2; source 5 is at 8.0.
run_setup fill_setup() {
    run_setup setup;
    setup.weights.source = testing::regular_grid(3, 2, -10.0, -5.0, 10.0);
    setup.weights.source.mask = {1, 0, 1, 1, 1, 1};
    setup.weights.destination.center_lon = {-5.0, -9.0, 0.0, 8.0};
    setup.weights.destination.center_lat = {-5.0, 4.0, -5.0, 6.0};
    setup.weights.destination.mask = {1, 0, 1, 1};
    setup.weights.src_address = {1, 2, 6, 2};
    setup.weights.dst_address = {1, 1, 2, 4};
    setup.weights.weights = {0.5, 0.5, 1.0, 1.0};
    setup.input.time = {0.0, 6.0};
    setup.input.values = {1.0, 2.0, 4.0, 8.0, 16.0, 32.0, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
    return setup;
}

// The same map from a source grid of rank 1.
run_setup rank_one_fill_setup() {
    run_setup setup = fill_setup();
    setup.weights.source.dims = {6};
    setup.input.nlon = 6;
    setup.input.nlat = 0;
    return setup;
}

// korva_use's standard output without the one line korva_use_extrap does not print.
std::string without_output_file_defined(std::string output) {
    const std::string line = " output file defined\n";
    const std::size_t at = output.find(line);
    return at == std::string::npos ? output : output.erase(at, line.size());
}

TEST(KorvaUseExtrap, FillsEveryCellWithoutDataFromTheNearestValidSource) {
    const std::vector<std::pair<const char*, run_setup>> cases = {
        {"two-dimensional source grid", fill_setup()},
        {"source grid of rank one", rank_one_fill_setup()},
    };
    for (const auto& [label, setup] : cases) {
        SCOPED_TRACE(label);
        const korva_run run(korva_use_extrap(), setup);
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        const nc_reader out = run.output();
        // Per level: the partially covered cell, then the donors 4, 1 and 6 of that level.
        EXPECT_TRUE(same_bits(out.values("field"), {1.5, 8.0, 1.0, 32.0, 0.375, 2.0, 0.25, 8.0}));
        // The donors' values are those before the source masking, which marks source 2 only.
        EXPECT_TRUE(same_bits(out.values("input"),
                              {1.0, M, 4.0, 8.0, 16.0, 32.0, 0.25, M, 1.0, 2.0, 4.0, 8.0}));
    }
}

TEST(KorvaUseExtrap, WithoutAValidSourceLeavesTheMissingValueWhereAFillIsNeeded) {
    run_setup setup = fill_setup();
    setup.weights.source.mask = {0, 0, 0, 0, 0, 0};
    const korva_run run(korva_use_extrap(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    // No active source reaches any cell, so every cell needs a fill and none has a donor.
    EXPECT_TRUE(same_bits(out.values("field"), std::vector<double>(8, M)));
    EXPECT_TRUE(same_bits(out.values("input"), std::vector<double>(12, M)));
}

TEST(KorvaUseExtrap, WithoutTimeLevelsEndsNormallyWithTheCoordinatesOnly) {
    run_setup setup = fill_setup();
    setup.input.time = {};
    setup.input.values = {};
    const korva_run run(korva_use_extrap(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_EQ(run.result().output.find("output file defined"), std::string::npos)
        << run.result().output;
    const nc_reader out = run.output();
    EXPECT_TRUE(same_bits(out.values("latitude"),
                          {testing::written_degrees(-5.0), testing::written_degrees(4.0),
                           testing::written_degrees(-5.0), testing::written_degrees(6.0)}));
    EXPECT_TRUE(same_bits(out.values("time"), {}));
    EXPECT_TRUE(same_bits(out.values("field"), {}));
}

TEST(KorvaUseExtrap, WritesWhatKorvaUseWritesApartFromTheFilledCellsAndOneLine) {
    run_setup no_time = fill_setup();
    no_time.input.has_time = false;
    no_time.input.values.resize(6);
    const std::vector<std::pair<const char*, run_setup>> cases = {
        {"two-dimensional source grid", fill_setup()},
        {"source grid of rank one", rank_one_fill_setup()},
        {"input without a time dimension", no_time},
    };
    for (const auto& [label, setup] : cases) {
        SCOPED_TRACE(label);
        const korva_run plain(korva_use(), setup);
        const korva_run extrap(korva_use_extrap(), setup);
        ASSERT_EQ(plain.result().exit_status, 0) << plain.result().output;
        ASSERT_EQ(extrap.result().exit_status, 0) << extrap.result().output;
        EXPECT_EQ(extrap.result().output, without_output_file_defined(plain.result().output));

        const nc_reader a = plain.output();
        const nc_reader b = extrap.output();
        EXPECT_EQ(b.dims(), a.dims());
        EXPECT_EQ(b.vars(), a.vars());
        EXPECT_EQ(b.atts(""), a.atts(""));
        EXPECT_EQ(b.text_att("", "title"), a.text_att("", "title"));
        for (const char* var : {"time", "latitude", "longitude", "input", "field"}) {
            EXPECT_EQ(b.atts(var), a.atts(var)) << var;
        }
        for (const char* var : {"time", "latitude", "longitude", "input"}) {
            EXPECT_TRUE(same_bits(b.values(var), a.values(var))) << var;
        }
        // The data variable differs only where korva_use has the missing value.
        std::vector<double> field = b.values("field");
        const std::vector<double> plain_field = a.values("field");
        ASSERT_EQ(field.size(), plain_field.size());
        for (std::size_t i = 0; i < field.size(); ++i) {
            if (plain_field[i] == M) {
                field[i] = M;
            }
        }
        EXPECT_TRUE(same_bits(field, plain_field));
    }
}

// Every destination cell of a 12 x 8 grid filled or remapped from a 6 x 4 source grid whose
// cells are inactive in a band, with links not grouped by destination, and missing values
// (-999, the _FillValue) at some active source cells in some levels, so that the donors of
// some levels differ from the run's.
run_setup gappy_fill_setup() {
    run_setup setup;
    setup.weights.source = testing::regular_grid(6, 4, -50.0, -30.0, 20.0);
    setup.weights.destination = testing::regular_grid(12, 8, -55.0, -35.0, 10.0);
    setup.weights.src_address.clear();
    setup.weights.dst_address.clear();
    setup.weights.weights.clear();
    for (int s = 0; s < 24; ++s) {
        setup.weights.source.mask[static_cast<std::size_t>(s)] = s / 6 == 1 ? 0 : 1;
    }
    // Destination cells in an order that is not the cells' own, each from the source cell that
    // covers it; every fifth destination cell has no link.
    for (int k = 0; k < 96; ++k) {
        const int d = (k * 37) % 96;
        if (d % 5 == 0) {
            continue;
        }
        const int i = d % 12, j = d / 12;
        setup.weights.src_address.push_back(i / 2 + 6 * (j / 2) + 1);
        setup.weights.dst_address.push_back(d + 1);
        setup.weights.weights.push_back(1.0);
    }
    setup.weights.destination.mask[7] = 0;
    setup.input.nlon = 6;
    setup.input.nlat = 4;
    setup.input.time = {0.0, 1.0, 2.0, 3.0};
    setup.input.attributes = {{"_FillValue", NC_DOUBLE, {-999.0}}};
    setup.input.values.clear();
    for (int t = 0; t < 4; ++t) {
        for (int s = 0; s < 24; ++s) {
            setup.input.values.push_back((s + t) % 4 == 0 ? -999.0 : 0.5 * s + 100.0 * t);
        }
    }
    return setup;
}

TEST(KorvaUseExtrap, WritesTheSameBytesAtOneAndAtFourThreads) {
    const std::vector<std::pair<const char*, run_setup>> cases = {
        {"fills from the run's donors", fill_setup()},
        {"a source grid of rank one", rank_one_fill_setup()},
        {"missing values: donors of each level", gappy_fill_setup()},
    };
    for (const auto& [label, setup] : cases) {
        SCOPED_TRACE(label);
        const testing::thread_count_runs runs =
            testing::run_at_thread_counts(korva_use_extrap(), setup, {1, 4});
        EXPECT_EQ(runs.differences, "");
        EXPECT_EQ(runs.exit_status, 0);
    }
}

} // namespace
} // namespace korva
