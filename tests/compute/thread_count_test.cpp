// The default number of compute threads: one per core beside the I/O thread, at most 6, and no
// more than the level's work gives each at least 16384 links and cells; for a run that shares
// every level out over one team, two at most for levels too small to share out.

#include "thread_team.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

TEST(DefaultThreads, FollowTheCoresAndTheSizeOfTheLevels) {
    struct case_ {
        unsigned cores;
        std::size_t level_work;
        unsigned threads;
    };
    constexpr std::size_t large = 10'000'000;
    for (const case_& c : {
             case_{1, large, 1},  // a single core: the compute thread shares it
             case_{2, large, 1},  // one core for the I/O thread
             case_{5, large, 4},  //
             case_{15, large, 6}, // no more than 6
             case_{15, 0, 1},     // a level without links still has its thread
             case_{15, 6450, 1},  // a small map: the hand-over of each step would dominate
             case_{15, 16383, 1}, //
             case_{15, 32768, 2}, // two threads of 16384 items each
             case_{15, 65535, 3}, //
             case_{3, 65535, 2},  // the cores bound it first
         }) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.level_work << " items");
        EXPECT_EQ(korva::default_threads(c.cores, c.level_work), c.threads);
    }
}

// A run that shares every level out over one team computes levels too small to share out,
// 16 x 16384 = 262144 links and cells at most, on two threads at most; larger ones as above.
TEST(DefaultThreads, OfOneTeamAreTwoAtMostForLevelsTooSmallToShareOut) {
    struct case_ {
        unsigned cores;
        std::size_t level_work;
        unsigned threads;
    };
    for (const case_& c : {
             case_{15, 0, 1},          //
             case_{15, 16383, 1},      // less than two threads' worth: one, as by default
             case_{15, 65535, 2},      // three threads' worth
             case_{15, 188'000, 2},    // a 1 degree map to a T42 grid
             case_{15, 262'144, 2},    // the largest level computed so
             case_{2, 262'144, 1},     // one core for the I/O thread
             case_{15, 262'145, 6},    // the smallest shared out: 16 threads' worth, at most 6
             case_{3, 262'145, 2},     // the cores bound it
             case_{15, 10'000'000, 6}, //
         }) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.level_work << " items");
        EXPECT_EQ(korva::default_team_threads(c.cores, c.level_work), c.threads);
    }
}

} // namespace
