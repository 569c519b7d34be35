#pragma once

#include "work_share.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace korva {

// The threads that share the compute of a level: the thread that calls run() and the helpers,
// started once when the team is made and stopped when it goes. A task is cut into size()
// shares, one for the calling thread and one for each of size() - 1 helpers; use() changes
// that number between tasks, within the threads started, and the helpers it leaves out sleep.
//
// A thread that waits (a helper for its next task, the calling thread for the helpers still
// at theirs) watches for a few microseconds, so that the steps of one level follow each other
// without a system call, then sleeps in the kernel until it is woken (a futex): a team that
// waits takes no processor time from the I/O thread or from other programs.
//
// A helper that the system does not start (a limit on processes or on memory) leaves the team
// with the helpers started before it: started() is then below the number asked for, and
// shortfall() says so. The helpers live in the process that made the team only: a child of a
// fork has none of them (see started_here()).
class thread_team {
  public:
    explicit thread_team(unsigned size);
    ~thread_team();
    thread_team(const thread_team&) = delete;
    thread_team& operator=(const thread_team&) = delete;

    // The number of shares of the next task.
    unsigned size() const { return parts_; }
    // The threads started, the calling thread's included: the most that size() can be.
    unsigned started() const { return 1 + static_cast<unsigned>(helpers_.size()); }
    // Cuts the next tasks into parts shares, from 1 to started() (a larger number takes
    // started()). Only while no task runs, and before the run() it is meant for: on the
    // thread that calls run(), or on one that hands it its work.
    void use(unsigned parts);

    // The line that says how many of the threads asked for were started and why not all;
    // empty when all were.
    std::string shortfall() const;
    // Whether this process made the team, whose helpers thus run in it.
    bool started_here() const;

    // Calls task with every share of size() parts at once, share 0 on the calling thread, and
    // returns when all have returned. When shares throw, the exception of the lowest share is
    // thrown here, after all have returned.
    void run(const std::function<void(work_share)>& task);

  private:
    // What a helper watches for its next task: the number of the task handed to it, shifted
    // left by one, and in the lowest bit whether it sleeps.
    struct alignas(64) helper_slot {
        std::atomic<std::uint32_t> state{0};
    };

    void serve(unsigned part);
    void hand_over(unsigned part, std::uint32_t task_number);
    void await_helpers();

    unsigned asked_;
    unsigned parts_ = 1;
    std::error_code start_error_; // why a helper was not started
    pid_t process_;
    const std::function<void(work_share)>* task_ = nullptr;
    std::vector<std::exception_ptr> errors_;
    std::uint32_t tasks_ = 0; // the tasks handed out
    std::unique_ptr<helper_slot[]> slots_;
    // The helpers still at the current task, and in the highest bit whether the calling
    // thread sleeps until they are done.
    alignas(64) std::atomic<std::uint32_t> running_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> helpers_;
};

// The stop of a run that asked for this many compute threads and could not start even one of
// them, for the reason the system gave.
std::string threads_not_started(unsigned asked, const std::error_code& reason);

// Runs task on the team, or as the single share on the calling thread without one.
void run_shared(thread_team* team, const std::function<void(work_share)>& task);

// The number of compute threads KORVA_THREADS asks for, or std::nullopt when it is not set or
// empty. Stops when it is not a whole number from 1 to 1024.
std::optional<unsigned> requested_threads();

// The default number of compute threads of a run on a machine with this many available cores
// (one of them is the I/O thread's), when each level holds level_work items: links plus source
// and destination cells. Each thread gets at least threading_grain items: on smaller levels
// handing a step to the threads costs more than the step.
constexpr std::size_t threading_grain = 16384;
unsigned default_threads(unsigned cores, std::size_t level_work);

// The number of cores the process may run on.
unsigned available_cores();

// The number of compute threads of a run whose levels hold level_work items, in each of
// processes processes remapping side by side: the requested number, else the default for the
// cores the process may run on, at most their share, and at least 1.
unsigned compute_threads(std::optional<unsigned> requested, std::size_t level_work,
                         unsigned processes = 1);

// The most items of a level too few to share out over a team: on such levels, handing out and
// awaiting every step costs more than the threads gain, and a thread that the machine delays
// holds up the others at every step. They are computed a level a thread instead: side by side
// in lanes, or by one compute thread beside the I/O thread.
constexpr std::size_t lane_level_work = 16 * threading_grain;

// The default number of compute threads of a run that shares every level out over one team:
// default_threads, but at most two for levels of at most lane_level_work items (one helper to
// hand each step to: on a machine with cores to spare two compute such levels as fast as
// more, on a loaded one more threads wait the longer for each other).
unsigned default_team_threads(unsigned cores, std::size_t level_work);

// As compute_threads, for a run that shares every level out over one team.
unsigned team_threads(std::optional<unsigned> requested, std::size_t level_work);

} // namespace korva
