// Missing values in the input data, run through the real programs. A value equal to the
// variable's _FillValue or to one of its missing_value values is missing; an active source
// cell holding one is, for that level only, an inactive cell: its links are skipped, and a
// destination cell that a skipped link names is scaled by c / c_n, c the source mask remapped
// and c_n the level's valid cells remapped (first weights, link order), or is missing (filled,
// in korva_use_extrap) when c_n is 0. The expected values below follow that rule by hand on
// the fixture's default map, fracarea, every cell active:
//   destination 1 = 0.5 * source 1 + 0.5 * source 2,  destination 2 = source 3,
//   destination 3 = 0.75 * source 4 + 0.25 * source 5, destination 4 = source 6.

#include "angles.hpp"
#include "donor_search.hpp"
#include "exhaustive_donors.hpp"
#include "korva_run.hpp"
#include "output_checks.hpp"
#include "weights_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace korva {
namespace {

using testing::korva_run;
using testing::missing;
using testing::run_setup;
using testing::same_bits;

const double M = missing;
const double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double fill = -999.0;

// The default map with the given levels of 6 source values, the variable carrying attributes.
run_setup levels_with(const std::vector<std::vector<double>>& levels,
                      std::vector<testing::input_fixture::attribute> attributes,
                      nc_type type = NC_DOUBLE) {
    run_setup setup;
    setup.input.time.clear();
    setup.input.values.clear();
    for (std::size_t t = 0; t < levels.size(); ++t) {
        setup.input.time.push_back(static_cast<double>(t));
        setup.input.values.insert(setup.input.values.end(), levels[t].begin(), levels[t].end());
    }
    setup.input.type = type;
    setup.input.attributes = std::move(attributes);
    return setup;
}

std::vector<double> level_of(const std::vector<double>& values, std::size_t t, std::size_t size) {
    return {values.begin() + static_cast<std::ptrdiff_t>(t * size),
            values.begin() + static_cast<std::ptrdiff_t>((t + 1) * size)};
}

TEST(DataMissing, AConstantFieldWithFillsComesBackAsTheConstantAndAnAllMissingLevelIsMissing) {
    const run_setup setup = levels_with({{7.0, fill, 7.0, fill, 7.0, 7.0},
                                         {fill, fill, fill, fill, fill, fill},
                                         {7.0, 7.0, 7.0, 7.0, 7.0, 7.0}},
                                        {{"_FillValue", NC_DOUBLE, {fill}}});
    const korva_run run(testing::korva_use_exe(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    // Level 1: (7*.5) * (1/.5) = 7 and (7*.25) * (1/.25) = 7; level 2: no valid source at all.
    EXPECT_TRUE(same_bits(run.output().values("field"),
                          {7.0, 7.0, 7.0, 7.0, M, M, M, M, 7.0, 7.0, 7.0, 7.0}));
    EXPECT_TRUE(same_bits(run.output().values("input"), {7.0, M, 7.0, M, 7.0, 7.0, M, M, M, M, M, M,
                                                         7.0, 7.0, 7.0, 7.0, 7.0, 7.0}));
}

TEST(DataMissing, APartlyValidCellGetsItsValidSourcesScaledByTheCoverage) {
    const run_setup setup =
        levels_with({{3.0, fill, 5.0, 8.0, fill, 13.0}}, {{"missing_value", NC_DOUBLE, {fill}}});
    const korva_run run(testing::korva_use_exe(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    // The coverage c is 0.5 + 0.5 = 1 and 0.75 + 0.25 = 1; c_n is what the valid cell adds.
    EXPECT_TRUE(same_bits(run.output().values("field"),
                          {(3.0 * 0.5) * (1.0 / 0.5), 5.0, (8.0 * 0.75) * (1.0 / 0.75), 13.0}));
}

TEST(DataMissing, LevelsWithoutMissingActiveCellsAreThoseOfARunWithoutTheAttributes) {
    const std::vector<std::vector<double>> levels{{1.0, 3.0, 5.0, 7.0, 11.0, 13.0},
                                                  {0.1, fill, 0.3, 0.4, 0.5, 0.6},
                                                  {0.7, 0.8, 0.9, 1.0, 1.1, 1.2}};
    const korva_run with(testing::korva_use_exe(),
                         levels_with(levels, {{"_FillValue", NC_DOUBLE, {fill}}}));
    const korva_run without(testing::korva_use_exe(), levels_with(levels, {}));
    ASSERT_EQ(with.result().exit_status, 0) << with.result().output;
    ASSERT_EQ(without.result().exit_status, 0) << without.result().output;
    EXPECT_EQ(with.result().output, without.result().output);
    const std::vector<double> a = with.output().values("field");
    const std::vector<double> b = without.output().values("field");
    EXPECT_TRUE(same_bits(level_of(a, 0, 4), level_of(b, 0, 4)));
    EXPECT_TRUE(same_bits(level_of(a, 2, 4), level_of(b, 2, 4)));
    // Without the attribute the fill value is blended in: (0.1*.5 + 0) + -999*.5.
    EXPECT_TRUE(
        same_bits(level_of(b, 1, 4), {0.1 * 0.5 + fill * 0.5, 0.3, 0.4 * 0.75 + 0.5 * 0.25, 0.6}));
    EXPECT_TRUE(same_bits(level_of(a, 1, 4),
                          {(0.1 * 0.5) * (1.0 / 0.5), 0.3, 0.4 * 0.75 + 0.5 * 0.25, 0.6}));
}

TEST(DataMissing, AFillValueAtAnInactiveCellChangesNothing) {
    const std::vector<std::vector<double>> levels{{4.0, fill, 6.0, 8.0, 2.0, 10.0}};
    run_setup with = levels_with(levels, {{"_FillValue", NC_DOUBLE, {fill}}});
    run_setup without = levels_with(levels, {});
    with.weights.source.mask[1] = 0;
    without.weights.source.mask[1] = 0;
    const korva_run a(testing::korva_use_exe(), with);
    const korva_run b(testing::korva_use_exe(), without);
    ASSERT_EQ(a.result().exit_status, 0) << a.result().output;
    // The inactive cell's value enters the remap as it always has: 4*.5 + -999*.5.
    EXPECT_TRUE(same_bits(a.output().values("field"),
                          {4.0 * 0.5 + fill * 0.5, 6.0, 8.0 * 0.75 + 2.0 * 0.25, 10.0}));
    EXPECT_TRUE(same_bits(a.output().values("field"), b.output().values("field")));
    EXPECT_TRUE(same_bits(a.output().values("input"), b.output().values("input")));
}

// Which attribute values mark a value missing, for each stored type: the values are
// converted to the variable's type first, a value the type cannot hold marks nothing, and a
// NaN is missing only with a NaN attribute value.
struct rule_case {
    const char* name;
    nc_type type;
    std::vector<testing::input_fixture::attribute> attributes;
    std::vector<double> values;
    std::vector<double> field;
};

void PrintTo(const rule_case& c, std::ostream* out) {
    *out << c.name;
}

class MissingRule : public ::testing::TestWithParam<rule_case> {};

TEST_P(MissingRule, MarksExactlyTheValuesItNames) {
    const rule_case& c = GetParam();
    const korva_run run(testing::korva_use_exe(), levels_with({c.values}, c.attributes, c.type));
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_TRUE(same_bits(run.output().values("field"), c.field));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MissingRule,
    ::testing::Values(rule_case{"NanFillWithANanAttribute",
                                NC_DOUBLE,
                                {{"_FillValue", NC_DOUBLE, {nan}}},
                                {2.0, nan, 5.0, 8.0, 4.0, nan},
                                {2.0, 5.0, 8.0 * 0.75 + 4.0 * 0.25, M}},
                      rule_case{"NanWithoutANanAttributeIsData",
                                NC_DOUBLE,
                                {{"_FillValue", NC_DOUBLE, {fill}}},
                                {2.0, nan, 5.0, 8.0, 4.0, 6.0},
                                {nan, 5.0, 8.0 * 0.75 + 4.0 * 0.25, 6.0}},
                      rule_case{"IntegerFieldWithAnIntegerFill",
                                NC_INT,
                                {{"_FillValue", NC_INT, {-1}}},
                                {4.0, -1.0, 6.0, 8.0, -1.0, 10.0},
                                {4.0, 6.0, 8.0, 10.0}},
                      rule_case{"AValueAnIntegerCannotHoldMarksNothing",
                                NC_INT,
                                {{"missing_value", NC_DOUBLE, {1e20, 2.5}}},
                                {4.0, 2.0, 6.0, 8.0, 2.0, 10.0},
                                {3.0, 6.0, 8.0 * 0.75 + 2.0 * 0.25, 10.0}},
                      rule_case{"EveryValueOfMissingValueAndTheFillValueCount",
                                NC_DOUBLE,
                                {{"missing_value", NC_DOUBLE, {-1.0, -2.0}},
                                 {"_FillValue", NC_DOUBLE, {-3.0}}},
                                {4.0, -1.0, -2.0, -3.0, 2.0, 10.0},
                                {4.0, M, 2.0, 10.0}},
                      rule_case{"ADoubleMissingValueMatchesAFloatFieldRoundedToFloat",
                                NC_FLOAT,
                                {{"missing_value", NC_DOUBLE, {1e20}}},
                                {4.0, 1e20, 6.0, 8.0, 2.0, 10.0},
                                {4.0, 6.0, 8.0 * 0.75 + 2.0 * 0.25, 10.0}}),
    [](const ::testing::TestParamInfo<rule_case>& info) { return std::string(info.param.name); });

// A grid of nx x ny source cells (centres from 5 east and 30 south, step degrees apart) to
// nx / 2 x ny / 2 destination cells, each the mean of a block of 2 x 2 source cells (weights
// 0.25, fracarea), with the destination cells 2 and 7 inactive, the input's _FillValue -999
// and no level yet.
run_setup block_means(int nx, int ny, double step) {
    run_setup setup;
    setup.weights.source = testing::regular_grid(nx, ny, 5.0, -30.0, step);
    setup.weights.destination =
        testing::regular_grid(nx / 2, ny / 2, 5.0 + step / 2, -30.0 + step / 2, 2 * step);
    setup.weights.destination.mask[1] = 0;
    setup.weights.destination.mask[6] = 0;
    setup.weights.src_address.clear();
    setup.weights.dst_address.clear();
    setup.weights.weights.clear();
    for (int d = 0; d < nx / 2 * (ny / 2); ++d) {
        const int corner = 2 * (d % (nx / 2)) + 2 * nx * (d / (nx / 2));
        for (const int s : {corner, corner + 1, corner + nx, corner + nx + 1}) {
            setup.weights.src_address.push_back(s + 1);
            setup.weights.dst_address.push_back(d + 1);
            setup.weights.weights.push_back(0.25);
        }
    }
    setup.input.nlon = static_cast<std::size_t>(nx);
    setup.input.nlat = static_cast<std::size_t>(ny);
    setup.input.time.clear();
    setup.input.values.clear();
    setup.input.attributes = {{"_FillValue", NC_DOUBLE, {fill}}};
    return setup;
}

// Adds a level whose source cell k holds 10 t + k / 2 at level t, or the fill value where
// missing(k) holds.
template <class predicate>
void add_level(run_setup& setup, predicate missing) {
    const auto t = static_cast<double>(setup.input.time.size());
    setup.input.time.push_back(t);
    for (std::size_t k = 0; k < setup.input.nlon * setup.input.nlat; ++k) {
        setup.input.values.push_back(missing(k) ? fill : 10.0 * t + 0.5 * static_cast<double>(k));
    }
}

// The map of block_means on 8 x 4 source cells, 20 degrees apart, with levels where a seeded
// share of the source cells holds the fill value.
run_setup blocks(int levels, double share, std::uint32_t seed) {
    run_setup setup = block_means(8, 4, 20.0);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int t = 0; t < levels; ++t) {
        add_level(setup, [&](std::size_t) { return unit(random) < share; });
    }
    return setup;
}

TEST(DataMissing, EachCellIsTheRuleAppliedToItsBlock) {
    const run_setup setup = blocks(6, 0.3, 7);
    const korva_run run(testing::korva_use_exe(), setup);
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const std::vector<double> field = run.output().values("field");
    const std::vector<int>& src = setup.weights.src_address;
    for (std::size_t t = 0; t < 6; ++t) {
        for (std::size_t d = 0; d < 8; ++d) {
            double value = 0.0, c = 0.0, c_n = 0.0;
            bool skipped = false;
            for (std::size_t n = 4 * d; n < 4 * d + 4; ++n) {
                const double f = setup.input.values[t * 32 + static_cast<std::size_t>(src[n] - 1)];
                c = 1.0 * 0.25 + c;
                if (f == fill) {
                    c_n = 0.0 * 0.25 + c_n;
                    skipped = true;
                } else {
                    c_n = 1.0 * 0.25 + c_n;
                    value = f * 0.25 + value;
                }
            }
            double want = skipped ? value * (c / c_n) : value;
            if (setup.weights.destination.mask[d] == 0 || c_n == 0.0) {
                want = M;
            }
            EXPECT_EQ(testing::bits(field[t * 8 + d]), testing::bits(want))
                << "level " << t << ", destination cell " << d;
        }
    }
}

// Checks korva_use_extrap on setup, run at each of the thread counts: each cell without data
// at a level is filled from the source cell nearest to it among those valid at that level, as
// the exhaustive search over them finds it (the missing value without one); the other cells
// are korva_use's.
void expect_nearest_valid_donors(const run_setup& setup, const std::vector<unsigned>& threads) {
    const korva_run use(testing::korva_use_exe(), setup, {.threads = threads.front()});
    ASSERT_EQ(use.result().exit_status, 0) << use.result().output;
    const std::vector<double> kept = use.output().values("field");

    const auto radians = [](std::vector<double> degrees) {
        for (double& d : degrees) {
            d *= testing::degrees_to_radians;
        }
        return degrees;
    };
    const testing::trig_tables source = testing::trig_tables_of(
        radians(setup.weights.source.center_lat), radians(setup.weights.source.center_lon));
    const testing::trig_tables destination =
        testing::trig_tables_of(radians(setup.weights.destination.center_lat),
                                radians(setup.weights.destination.center_lon));
    const std::size_t cells = setup.input.nlon * setup.input.nlat;
    const std::size_t destination_cells = setup.weights.destination.mask.size();
    std::vector<double> expected = kept;
    for (std::size_t t = 0; t < setup.input.time.size(); ++t) {
        std::vector<std::uint8_t> valid(cells);
        for (std::size_t k = 0; k < cells; ++k) {
            valid[k] = setup.input.values[t * cells + k] != fill ? 1 : 0;
        }
        for (std::size_t d = 0; d < destination_cells; ++d) {
            double& want = expected[t * destination_cells + d];
            if (want == M) {
                const std::int32_t donor = testing::exhaustive_donor(source, destination, valid, d);
                want = donor >= 0 ? setup.input.values[t * cells + static_cast<std::size_t>(donor)]
                                  : M;
            }
        }
    }
    for (const unsigned count : threads) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        const korva_run extrap(testing::korva_use_extrap_exe(), setup, {.threads = count});
        ASSERT_EQ(extrap.result().exit_status, 0) << extrap.result().output;
        const std::vector<double> filled = extrap.output().values("field");
        ASSERT_EQ(filled.size(), expected.size());
        for (std::size_t k = 0; k < filled.size(); ++k) {
            EXPECT_EQ(testing::bits(filled[k]), testing::bits(expected[k]))
                << "level " << k / destination_cells << ", destination cell "
                << k % destination_cells;
        }
    }
}

// korva_use_extrap fills each cell without data at a level from the source cell nearest to it
// among those valid at that level: its donor of the run when that one holds data, else the
// exhaustive search over the level's valid cells. The other cells are korva_use's.
TEST(DataMissing, TheExtrapolatingProgramTakesTheNearestDonorValidAtEachLevel) {
    for (const double share : {0.2, 0.6}) {
        SCOPED_TRACE("share " + std::to_string(share));
        expect_nearest_valid_donors(blocks(8, share, 11), {2});
    }
}

// The same where the missing values cover continents: a block of 40 % of the cells, the same
// at several levels in a row, then elsewhere, then at every cell, then back, between levels
// without missing values, then the two blocks in turn; at one thread and at four. The cells
// deep inside a block are farther from its coast than a search of the run's cells may pass
// over missing ones.
TEST(DataMissing, TheExtrapolatingProgramFillsContinentsFromTheNearestCoastOfEachLevel) {
    run_setup setup = block_means(40, 20, 3.0);
    const auto block = [](int west, int east, int south, int north) {
        return [=](std::size_t k) {
            const int i = static_cast<int>(k % 40), j = static_cast<int>(k / 40);
            return i >= west && i < east && j >= south && j < north;
        };
    };
    const auto continent = block(8, 28, 2, 18); // 320 of the 800 cells
    const auto moved = block(16, 36, 4, 20);
    for (int t = 0; t < 3; ++t) {
        add_level(setup, continent);
    }
    add_level(setup, moved);
    add_level(setup, [](std::size_t) { return true; });
    add_level(setup, continent);
    add_level(setup, [](std::size_t) { return false; });
    add_level(setup, continent);
    add_level(setup, moved);
    add_level(setup, continent);
    add_level(setup, moved);
    expect_nearest_valid_donors(setup, {1, 4});
}

} // namespace
} // namespace korva
