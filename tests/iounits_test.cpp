/*
 * Checks that get_unit gives out the lowest free number from 1 to 99 except 5 and 6, that
 * release_unit makes a number free again, and that an exhausted pool leaves the caller's variable
 * alone.
 */
#include "iounits.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korva {
namespace {

std::vector<int> take(iounits& pool, int count) {
    std::vector<int> units;
    for (int i = 0; i < count; ++i) {
        int unit = -1;
        get_unit(pool, unit);
        units.push_back(unit);
    }
    return units;
}

TEST(IoUnits, HandsOutTheLowestFreeNumberSkippingFiveAndSix) {
    iounits pool;
    EXPECT_EQ(take(pool, 6), (std::vector<int>{1, 2, 3, 4, 7, 8}));
}

TEST(IoUnits, AReleasedNumberIsHandedOutAgain) {
    iounits pool;
    take(pool, 2);
    release_unit(pool, 1);
    EXPECT_EQ(take(pool, 2), (std::vector<int>{1, 3}));
}

TEST(IoUnits, WhenAllNinetySevenAreTakenTheArgumentIsLeftUnchanged) {
    iounits pool;
    // 1 to 99 without 5 and 6 makes 97.
    const std::vector<int> units = take(pool, 97);
    EXPECT_EQ(units.back(), 99);
    int unit = -42;
    get_unit(pool, unit);
    EXPECT_EQ(unit, -42);
}

} // namespace
} // namespace korva
