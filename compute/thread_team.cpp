#include "thread_team.hpp"

#include "environment_number.hpp"
#include "stop.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <string_view>

namespace korva {

namespace {

// How long a waiting thread watches its word before it sleeps: the steps of a level follow
// each other within a few microseconds when the threads share them evenly, and a sleeping
// thread takes some tens of microseconds to wake.
constexpr std::chrono::microseconds watch_before_sleeping{20};

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Sleeps while word holds expected (or until a spurious wake-up), without a spin of its own.
void sleep_on(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
                  nullptr, nullptr, 0);
}

// Wakes one thread sleeping on word.
void wake_one(std::atomic<std::uint32_t>& word) {
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1,
                  nullptr, nullptr, 0);
}

// Watches word for a short while; returns as soon as done(value) holds, with that value, or
// the last value seen when the while is over.
template <class Done>
std::uint32_t watch(const std::atomic<std::uint32_t>& word, Done done) {
    using clock = std::chrono::steady_clock;
    const clock::time_point until = clock::now() + watch_before_sleeping;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t value = word.load(std::memory_order_acquire);
            if (done(value)) {
                return value;
            }
            pause();
        }
        if (clock::now() >= until) {
            return word.load(std::memory_order_acquire);
        }
    }
}

// The highest bit of running_: the calling thread sleeps until the helpers are done.
constexpr std::uint32_t caller_sleeps = std::uint32_t{1} << 31;
// The lowest bit of a helper's state: the helper sleeps.
constexpr std::uint32_t helper_sleeps = 1;

// The largest KORVA_THREADS accepted.
constexpr unsigned most_threads = 1024;

// "1 compute thread", "4 compute threads".
std::string compute_threads_text(unsigned count) {
    return std::to_string(count) + (count == 1 ? " compute thread" : " compute threads");
}

} // namespace

thread_team::thread_team(unsigned size)
    : asked_(std::max(size, 1u)), process_(getpid()),
      slots_(std::make_unique<helper_slot[]>(asked_)) {
    helpers_.reserve(asked_ - 1);
    for (unsigned part = 1; part < asked_; ++part) {
        try {
            helpers_.emplace_back([this, part] { serve(part); });
        } catch (const std::system_error& error) {
            start_error_ = error.code();
            break;
        } catch (const std::bad_alloc&) {
            start_error_ = std::make_error_code(std::errc::not_enough_memory);
            break;
        }
    }
    // The helpers started take their shares of the number of parts that each task is handed
    // out with.
    parts_ = started();
    errors_.resize(parts_);
}

void thread_team::use(unsigned parts) {
    parts_ = std::clamp(parts, 1u, started());
}

std::string thread_team::shortfall() const {
    if (started() == asked_) {
        return {};
    }
    return "Started " + std::to_string(started()) + " of the " + compute_threads_text(asked_) +
           " asked for (" + start_error_.message() + "): the remap goes on with " +
           std::to_string(started());
}

bool thread_team::started_here() const {
    return process_ == getpid();
}

std::string threads_not_started(unsigned asked, const std::error_code& reason) {
    return "Cannot start the " + compute_threads_text(asked) + " asked for: " + reason.message();
}

thread_team::~thread_team() {
    stopping_.store(true, std::memory_order_relaxed);
    ++tasks_;
    for (unsigned part = 1; part < started(); ++part) {
        hand_over(part, tasks_);
    }
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void thread_team::hand_over(unsigned part, std::uint32_t task_number) {
    helper_slot& slot = slots_[part];
    if (slot.state.exchange(task_number << 1, std::memory_order_acq_rel) & helper_sleeps) {
        wake_one(slot.state);
    }
}

void thread_team::serve(unsigned part) {
    std::atomic<std::uint32_t>& state = slots_[part].state;
    std::uint32_t awake = 0; // the state while no new task is handed over
    for (;;) {
        std::uint32_t now = watch(
            state, [awake](std::uint32_t value) { return (value & ~helper_sleeps) != awake; });
        while ((now & ~helper_sleeps) == awake) {
            // Says that it sleeps, unless a task came meanwhile; whoever hands over the next
            // task then wakes it.
            if ((now & helper_sleeps) == 0) {
                if (!state.compare_exchange_strong(now, awake | helper_sleeps,
                                                   std::memory_order_acq_rel)) {
                    continue;
                }
                now = awake | helper_sleeps;
            }
            sleep_on(state, now);
            now = state.load(std::memory_order_acquire);
        }
        awake = now;
        if (stopping_.load(std::memory_order_relaxed)) {
            return;
        }
        try {
            (*task_)(work_share{part, parts_});
        } catch (...) {
            errors_[part] = std::current_exception();
        }
        const std::uint32_t before = running_.fetch_sub(1, std::memory_order_acq_rel);
        if (before == (caller_sleeps | 1)) {
            wake_one(running_);
        }
    }
}

void thread_team::await_helpers() {
    std::uint32_t now = watch(running_, [](std::uint32_t value) { return value == 0; });
    while ((now & ~caller_sleeps) != 0) {
        if ((now & caller_sleeps) == 0) {
            // Says that it sleeps; the last helper to finish then wakes it.
            now = running_.fetch_or(caller_sleeps, std::memory_order_acq_rel) | caller_sleeps;
            continue;
        }
        sleep_on(running_, now);
        now = running_.load(std::memory_order_acquire);
    }
}

void thread_team::run(const std::function<void(work_share)>& task) {
    if (parts_ == 1) {
        task(work_share{0, 1});
        return;
    }
    task_ = &task;
    running_.store(parts_ - 1, std::memory_order_relaxed);
    ++tasks_;
    for (unsigned part = 1; part < parts_; ++part) {
        hand_over(part, tasks_);
    }
    try {
        task(work_share{0, parts_});
    } catch (...) {
        errors_[0] = std::current_exception();
    }
    await_helpers();
    for (std::exception_ptr& error : errors_) {
        if (error) {
            const std::exception_ptr first = error;
            std::fill(errors_.begin(), errors_.end(), nullptr);
            std::rethrow_exception(first);
        }
    }
}

void run_shared(thread_team* team, const std::function<void(work_share)>& task) {
    if (team == nullptr) {
        task(work_share{0, 1});
    } else {
        team->run(task);
    }
}

unsigned default_threads(unsigned cores, std::size_t level_work) {
    // The cores beside the I/O thread, at most 6, which the benchmark's 100-level runs found
    // best overall (see README): fewer threads leave the largest maps waiting for the compute,
    // more slow the smaller ones.
    constexpr unsigned best_measured = 6;
    const unsigned by_cores = std::clamp(cores > 1 ? cores - 1 : 1, 1u, best_measured);
    const std::size_t by_work = std::max<std::size_t>(level_work / threading_grain, 1);
    return static_cast<unsigned>(std::min<std::size_t>(by_cores, by_work));
}

std::optional<unsigned> requested_threads() {
    const std::optional<std::uint64_t> threads =
        environment_number("KORVA_THREADS", 1, most_threads);
    return threads ? std::optional(static_cast<unsigned>(*threads)) : std::nullopt;
}

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

unsigned compute_threads(std::optional<unsigned> requested, std::size_t level_work,
                         unsigned processes) {
    if (requested) {
        return *requested;
    }
    const unsigned cores = available_cores();
    return std::min(default_threads(cores, level_work), std::max(1u, cores / processes));
}

unsigned default_team_threads(unsigned cores, std::size_t level_work) {
    const unsigned threads = default_threads(cores, level_work);
    return level_work <= lane_level_work ? std::min(threads, 2u) : threads;
}

unsigned team_threads(std::optional<unsigned> requested, std::size_t level_work) {
    return requested ? *requested : default_team_threads(available_cores(), level_work);
}

} // namespace korva
