#include "gradients.hpp"
#include "output_checks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace korva {
namespace {

// The field of every fixture: f(k) = (k + 1)^2 at active cells, NaN at inactive ones, so any
// value of an inactive cell that entered a gradient would show as a NaN.
double f(int k) {
    return (k + 1.0) * (k + 1.0);
}

struct expected_cell {
    int k;
    double east_west, north_south, cross;
};

struct gradient_case {
    const char* label;
    int nx, ny;
    std::set<int> inactive;
    std::vector<expected_cell> cells; // every other active cell is not checked
};

// The 3 x 3 grids below number their cells
//   6 7 8   (last row)
//   3 4 5
//   0 1 2   (first row)
// with columns periodic: the east neighbour of 2 is 0, the west neighbour of 3 is 5.
const std::vector<gradient_case> cases = {
    {"one column: no east-west or cross difference",
     1,
     3,
     {},
     {{0, 0.0, (f(1) - f(0)) * 1.0, 0.0},
      {1, 0.0, (f(2) - f(0)) * 0.5, 0.0},
      {2, 0.0, (f(2) - f(1)) * 1.0, 0.0}}},
    {"one row: no north-south or cross difference",
     4,
     1,
     {},
     {{0, (f(1) - f(3)) * 0.5, 0.0, 0.0},
      {1, (f(2) - f(0)) * 0.5, 0.0, 0.0},
      {3, (f(0) - f(2)) * 0.5, 0.0, 0.0}}},
    {"all active: interior, first row, first column, last row and column",
     3,
     3,
     {},
     {{4, (f(5) - f(3)) * 0.5, (f(7) - f(1)) * 0.5,
       ((f(8) - f(6)) * 0.5 - (f(2) - f(0)) * 0.5) * 0.5},
      {1, (f(2) - f(0)) * 0.5, (f(4) - f(1)) * 1.0,
       ((f(5) - f(3)) * 0.5 - (f(2) - f(0)) * 0.5) * 1.0},
      {3, (f(4) - f(5)) * 0.5, (f(6) - f(0)) * 0.5,
       ((f(7) - f(8)) * 0.5 - (f(1) - f(2)) * 0.5) * 0.5},
      {8, (f(6) - f(7)) * 0.5, (f(8) - f(5)) * 1.0,
       ((f(6) - f(7)) * 0.5 - (f(3) - f(4)) * 0.5) * 1.0}}},
    {"every neighbour inactive", 3, 3, {0, 1, 2, 3, 5, 6, 7, 8}, {{4, 0.0, 0.0, 0.0}}},
    {"inactive east neighbour: one-sided east-west difference",
     3,
     3,
     {5},
     {{4, (f(4) - f(3)) * 1.0, (f(7) - f(1)) * 0.5,
       ((f(8) - f(6)) * 0.5 - (f(2) - f(0)) * 0.5) * 0.5}}},
    // Cell 5 has the inactive cell as its N, but its corners NE = 6 and NW = 7 are active and
    // stay: only the north-south difference turns one-sided.
    {"NE inactive, N active: NE = N, and d = 1 carries over to the south side",
     3,
     3,
     {8},
     {{4, (f(5) - f(3)) * 0.5, (f(7) - f(1)) * 0.5,
       ((f(7) - f(6)) * 1.0 - (f(2) - f(0)) * 1.0) * 0.5},
      {5, (f(3) - f(4)) * 0.5, (f(5) - f(2)) * 1.0,
       ((f(6) - f(7)) * 0.5 - (f(0) - f(1)) * 0.5) * 0.5}}},
    {"NW inactive, N active: NW = N, d = 1 on both sides",
     3,
     3,
     {6},
     {{4, (f(5) - f(3)) * 0.5, (f(7) - f(1)) * 0.5,
       ((f(8) - f(7)) * 1.0 - (f(2) - f(0)) * 1.0) * 0.5}}},
    {"SW inactive, S active: SW = S, d = 1 on the south side only",
     3,
     3,
     {0},
     {{4, (f(5) - f(3)) * 0.5, (f(7) - f(1)) * 0.5,
       ((f(8) - f(6)) * 0.5 - (f(2) - f(1)) * 1.0) * 0.5}}},
    {"N and NE inactive: NE = E, NW = W, c = 1, d stays 0.5",
     3,
     3,
     {7, 8},
     {{4, (f(5) - f(3)) * 0.5, (f(4) - f(1)) * 1.0,
       ((f(5) - f(3)) * 0.5 - (f(2) - f(0)) * 0.5) * 1.0}}},
    {"N, NE and E inactive: NE = E = the cell, so d = 1 on both sides",
     3,
     3,
     {5, 7, 8},
     {{4, (f(4) - f(3)) * 1.0, (f(4) - f(1)) * 1.0,
       ((f(4) - f(3)) * 1.0 - (f(2) - f(0)) * 1.0) * 1.0}}},
    {"last row, inactive east: NE (the original E) becomes the cell's own E",
     3,
     3,
     {8},
     {{7, (f(7) - f(6)) * 1.0, (f(7) - f(4)) * 1.0,
       ((f(7) - f(6)) * 1.0 - (f(5) - f(3)) * 1.0) * 1.0}}},
};

TEST(Gradients, FollowTheNeighbourRulesCellByCell) {
    for (const gradient_case& c : cases) {
        const int size = c.nx * c.ny;
        std::vector<double> field(static_cast<std::size_t>(size));
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(size));
        for (int k = 0; k < size; ++k) {
            const bool active = c.inactive.count(k) == 0;
            mask[k] = active ? 1 : 0;
            field[k] = active ? f(k) : std::numeric_limits<double>::quiet_NaN();
        }
        // With the cross gradient and without it; left over from an earlier level: every
        // value must be overwritten.
        for (const std::size_t per_cell : {4u, 3u}) {
            source_terms t{per_cell, std::vector<double>(field.size() * per_cell, 99.0)};

            compute_source_terms(field, mask, c.nx, c.ny, t);

            const bool cross = per_cell == 4;
            for (const expected_cell& e : c.cells) {
                EXPECT_EQ(t.east_west(e.k), e.east_west) << c.label << ", cell " << e.k;
                EXPECT_EQ(t.north_south(e.k), e.north_south) << c.label << ", cell " << e.k;
                if (cross) {
                    EXPECT_EQ(t.cross(e.k), e.cross) << c.label << ", cell " << e.k;
                }
            }
            for (int k : c.inactive) {
                EXPECT_EQ(testing::bits(t.east_west(k)), 0u) << c.label << ", " << k;
                EXPECT_EQ(testing::bits(t.north_south(k)), 0u) << c.label << ", " << k;
                if (cross) {
                    EXPECT_EQ(testing::bits(t.cross(k)), 0u) << c.label << ", " << k;
                }
            }
            // Each cell's value comes first, as it is: the remap reads it beside the gradients.
            for (int k = 0; k < size; ++k) {
                EXPECT_EQ(testing::bits(t.value(k)), testing::bits(field[k]))
                    << c.label << ", " << k;
            }
        }
    }
}

} // namespace
} // namespace korva
