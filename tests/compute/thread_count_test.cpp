// The default number of compute threads: one per core beside the I/O thread, at most 6, and no
// more than the level's work gives each at least 16384 links and cells.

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

} // namespace
