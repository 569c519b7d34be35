// The pacing of the level pipeline's threads, fed with the times of levels: the fewest threads
// that keep the compute hidden behind the I/O, and where the compute holds the levels up the
// number that computes them the fastest.

#include "thread_pacing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The threads the pacing takes for each of levels levels after the first, which takes every
// thread and is not measured, when a level's compute takes compute(threads) and the I/O
// beside it io; the first level's compute takes first_compute.
std::vector<unsigned> paced(unsigned most, const std::function<double(unsigned)>& compute,
                            double io, int levels, double first_compute = 1000.0) {
    korva::thread_pacing pacing(most);
    EXPECT_EQ(pacing.threads(), most);
    pacing.level_done(first_compute, 0.0);
    std::vector<unsigned> threads;
    for (int level = 0; level < levels; ++level) {
        threads.push_back(pacing.threads());
        pacing.level_done(compute(pacing.threads()), io);
    }
    return threads;
}

TEST(ThreadPacing, TakesTheFewestThreadsThatKeepTheComputeHidden) {
    // A compute that scales perfectly: 6 ms on one thread against 9 ms of I/O. With two
    // threads it takes 3 ms; with one it would take 6, more than 0.6 of the I/O.
    const auto scaling = [](unsigned threads) { return 6.0 / threads; };
    EXPECT_EQ(paced(6, scaling, 9.0, 8), (std::vector<unsigned>{6, 5, 4, 3, 2, 2, 2, 2}));
    // Far within the I/O: a single thread.
    const auto small = [](unsigned) { return 0.5; };
    EXPECT_EQ(paced(4, small, 10.0, 5), (std::vector<unsigned>{4, 3, 2, 1, 1}));
}

TEST(ThreadPacing, WhereTheComputeHoldsTheLevelsUpTakesTheFastestThreads) {
    // More threads compute faster: one fewer is tried once, then every thread is kept.
    const auto scaling = [](unsigned threads) { return 12.0 / threads; };
    EXPECT_EQ(paced(6, scaling, 1.0, 6), (std::vector<unsigned>{6, 5, 6, 6, 6, 6}));
    // More threads make a small level's compute slower: the fewer, the faster.
    const auto handing_over = [](unsigned threads) { return 1.0 + 0.5 * threads; };
    EXPECT_EQ(paced(4, handing_over, 0.1, 6), (std::vector<unsigned>{4, 3, 2, 1, 1, 1}));
    // Fastest with two threads.
    const auto best_two = [](unsigned threads) { return threads == 2 ? 1.0 : 2.0; };
    EXPECT_EQ(paced(3, best_two, 0.1, 6), (std::vector<unsigned>{3, 2, 1, 2, 2, 2}));
}

TEST(ThreadPacing, TakesNothingFromTheFirstLevel) {
    // Whether the first level's compute, cold, takes far longer than the I/O, or none of it:
    // the second level is computed with every thread again, and the rest as without it.
    const auto scaling = [](unsigned threads) { return 12.0 / threads; };
    for (const double first : {0.0, 1.0, 1000.0}) {
        SCOPED_TRACE(testing::Message() << "first level " << first);
        EXPECT_EQ(paced(6, scaling, 1.0, 6, first), (std::vector<unsigned>{6, 5, 6, 6, 6, 6}));
        EXPECT_EQ(paced(6, scaling, 100.0, 3, first), (std::vector<unsigned>{6, 5, 4}));
    }
}

TEST(ThreadPacing, StaysWithinTheThreadsOfTheTeam) {
    for (const double io : {0.0, 1.0, 100.0}) {
        for (const unsigned threads : paced(
                 1, [](unsigned) { return 5.0; }, io, 4)) {
            EXPECT_EQ(threads, 1u);
        }
        for (const unsigned threads : paced(
                 3, [](unsigned n) { return 9.0 / n; }, io, 12)) {
            EXPECT_GE(threads, 1u);
            EXPECT_LE(threads, 3u);
        }
    }
}

} // namespace
