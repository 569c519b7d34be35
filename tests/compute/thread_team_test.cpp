// The thread team: every share of a task once, whatever number of shares it is cut into; the
// exception of the lowest share; and threads that sleep while they wait.

#include "thread_team.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korva {
namespace {

TEST(ThreadTeam, HandsOutEveryShareOnceWhateverTheNumberOfSharesUsed) {
    thread_team team(4);
    ASSERT_EQ(team.started(), 4u);
    // Many tasks in a row, so that helpers meet tasks while they watch, while they sleep, and
    // after being left out of some.
    const std::array<unsigned, 9> uses = {4, 1, 3, 2, 4, 4, 2, 9, 0};
    for (int task = 0; task < 2000; ++task) {
        const unsigned asked = uses[static_cast<std::size_t>(task) % uses.size()];
        team.use(asked);
        const unsigned parts = std::clamp(asked, 1u, 4u);
        ASSERT_EQ(team.size(), parts);
        std::array<std::atomic<int>, 4> calls{};
        std::atomic<bool> wrong_parts{false};
        team.run([&](work_share share) {
            wrong_parts = wrong_parts || share.parts != parts;
            calls[share.part].fetch_add(1);
        });
        ASSERT_FALSE(wrong_parts);
        for (unsigned part = 0; part < 4; ++part) {
            ASSERT_EQ(calls[part].load(), part < parts ? 1 : 0) << "task " << task;
        }
    }
}

TEST(ThreadTeam, ThrowsTheExceptionOfTheLowestShareOnceAllHaveReturned) {
    thread_team team(3);
    std::atomic<int> returned{0};
    try {
        team.run([&](work_share share) {
            returned.fetch_add(1);
            if (share.part >= 1) {
                throw std::runtime_error("share " + std::to_string(share.part));
            }
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "share 1");
    }
    EXPECT_EQ(returned.load(), 3);
    // The team goes on.
    std::atomic<int> shares{0};
    team.run([&](work_share) { shares.fetch_add(1); });
    EXPECT_EQ(shares.load(), 3);
}

// The processor time the process has used, user and system.
std::chrono::microseconds processor_time() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

TEST(ThreadTeam, WaitingThreadsSleep) {
    // Helpers waiting for a task, those left out of the tasks among them, take no processor
    // time: over a fifth of a second, four of them take far less than one would spinning.
    thread_team team(5);
    team.run([](work_share) {});
    team.use(2);
    team.run([](work_share) {});
    const std::chrono::microseconds before = processor_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(processor_time() - before, std::chrono::milliseconds(40));
}

} // namespace
} // namespace korva
