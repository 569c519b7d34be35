/*
 * Pins down, on small hand-made vectors, how a remapped field is finished and how a source level
 * is masked, all in place. Normalisation divides conservative results by a divisor taken from the
 * destination grid, and masking then writes the missing value over cells that have no valid
 * result. The two passes share the field, so their order matters and one test runs them in
 * sequence. Zeros and missing values are compared as bits, because == cannot tell 0.0 from -0.0.
 */
#include "grid_description.hpp"
#include "normalise.hpp"
#include "output_checks.hpp"
#include "remap_links.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace korva {
namespace {

// NaN never equals itself, so results expected to be NaN go through std::isnan instead of
// EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using testing::bits;
const std::uint64_t missing_bits = bits(testing::missing);

// Fills in only the size, fractions and areas. The size comes from frac alone, so area must have
// the same length.
grid_description destination(std::vector<double> frac, std::vector<double> area) {
    grid_description grid;
    // Has to be read before frac is moved from on the next line.
    grid.size = static_cast<std::int32_t>(frac.size());
    grid.frac = std::move(frac);
    grid.area = std::move(area);
    return grid;
}

// Five cells: an ordinary divisor (3 * 0.1 rounds up, so dividing by the product differs
// from dividing by each factor in turn), a zero fraction, a zero area, a product that
// underflows to zero though neither factor is zero, and a NaN fraction.
const grid_description five_cells =
    destination({3.0, 0.0, 0.5, 1.0e-200, nan}, {0.1, 4.0, 0.0, 1.0e-200, 2.0});
const std::vector<double> remapped = {3.0, 5.0, -7.0, 2.0, 3.0};

TEST(Normalise, NoneDividesByFractionTimesAreaAndZeroesAZeroDivisor) {
    std::vector<double> field = remapped;
    // Starting at -1.0 shows that the products checked below, one of them 0.0, were written by the
    // call and not left over.
    std::vector<double> frac_area(field.size(), -1.0);
    normalise(field, map_conservative, norm_none, five_cells, frac_area);

    EXPECT_EQ(frac_area[0], 3.0 * 0.1);
    EXPECT_EQ(frac_area[3], 0.0);
    EXPECT_EQ(field[0], 3.0 / (3.0 * 0.1));
    // The product is slightly above 0.3, so the quotient falls just below 10, while dividing in
    // two steps gives 10.
    EXPECT_NE(field[0], (3.0 / 3.0) / 0.1);
    // Only +0.0 has all bits clear: the -7.0 of cell 2 must not leave a -0.0 or an infinity
    // behind.
    for (std::size_t i : {1u, 2u, 3u}) {
        EXPECT_EQ(bits(field[i]), 0u) << "cell " << i;
    }
    EXPECT_TRUE(std::isnan(field[4]));
}

TEST(Normalise, DestareaDividesByFractionAndZeroesAZeroFraction) {
    std::vector<double> field = remapped;
    std::vector<double> frac_area(field.size());
    normalise(field, map_conservative, norm_destarea, five_cells, frac_area);

    EXPECT_EQ(field[0], 3.0 / 3.0);
    EXPECT_EQ(bits(field[1]), 0u);
    EXPECT_EQ(field[2], -7.0 / 0.5); // a zero area does not matter
    // The area stays out of this divisor, so nothing underflows and the result is a finite 2e200.
    EXPECT_EQ(field[3], 2.0 / 1.0e-200);
    EXPECT_TRUE(std::isnan(field[4]));
}

TEST(Normalise, LeavesFracareaAndEveryNonConservativeMapUntouched) {
    struct untouched_case {
        std::int32_t map_type, norm_opt;
    };
    const std::vector<untouched_case> cases = {
        {map_conservative, norm_fracarea},      {map_bilinear, norm_none},
        {map_bilinear, norm_destarea},          {map_bicubic, norm_none},
        {map_bicubic, norm_destarea},           {map_distance_weighted, norm_none},
        {map_distance_weighted, norm_destarea},
    };
    for (const untouched_case& c : cases) {
        std::vector<double> field = remapped;
        std::vector<double> frac_area(field.size());
        normalise(field, c.map_type, c.norm_opt, five_cells, frac_area);
        // Whole vectors can be compared with == because remapped holds no NaN; the NaN of
        // five_cells is a fraction.
        EXPECT_EQ(field, remapped) << "map_type " << c.map_type << ", norm_opt " << c.norm_opt;
    }
}

TEST(MaskDestination, MissingWhereInactiveOrReachedByNoActiveSource) {
    const std::vector<std::uint8_t> destination_mask = {1, 0, 1, 1, 1, 1, 0};
    // Cell 1 is covered but inactive and cell 2 active but uncovered, so each condition is tested
    // alone.
    const std::vector<double> source_coverage = {1.0, 1.0, 0.0, -0.0, 1.0e-300, nan, 0.0};
    std::vector<double> field = {2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0};
    mask_destination(field, destination_mask, source_coverage);

    EXPECT_EQ(field[0], 2.0);
    EXPECT_EQ(bits(field[1]), missing_bits) << "inactive cell";
    EXPECT_EQ(bits(field[2]), missing_bits) << "reached by no active source";
    EXPECT_EQ(bits(field[3]), missing_bits) << "-0.0 equals zero";
    EXPECT_EQ(field[4], 6.0) << "a tiny nonzero source fraction is kept";
    EXPECT_EQ(field[5], 7.0) << "a NaN source fraction is not zero";
    EXPECT_EQ(bits(field[6]), missing_bits) << "inactive and unreached";
}

TEST(MaskDestination, MissingValueOverridesTheZeroOfNormalisation) {
    // Every cell has a zero divisor; the inactive one and the unreached one become missing,
    // the active reached one keeps the 0.
    const grid_description grid = destination({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    std::vector<double> field = {5.0, 5.0, 5.0};
    std::vector<double> frac_area(field.size());
    normalise(field, map_conservative, norm_none, grid, frac_area);
    // Masking comes last: in the other order the zero divisors would turn the missing values of
    // cells 0 and 1 into 0.
    mask_destination(field, std::vector<std::uint8_t>{0, 1, 1}, std::vector<double>{1.0, 0.0, 1.0});

    EXPECT_EQ(bits(field[0]), missing_bits);
    EXPECT_EQ(bits(field[1]), missing_bits);
    EXPECT_EQ(bits(field[2]), 0u);
}

TEST(MaskSource, MissingAtInactiveSourceCellsOnly) {
    // The mask alone decides: the NaN at an active cell stays, and the -0.0 at an inactive one is
    // replaced.
    std::vector<double> level = {1.0, 2.0, nan, -0.0};
    mask_source(level, std::vector<std::uint8_t>{1, 0, 1, 0});

    EXPECT_EQ(level[0], 1.0);
    EXPECT_EQ(bits(level[1]), missing_bits);
    EXPECT_TRUE(std::isnan(level[2]));
    EXPECT_EQ(bits(level[3]), missing_bits);
}

} // namespace
} // namespace korva
