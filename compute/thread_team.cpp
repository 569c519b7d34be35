#include "thread_team.hpp"

#include "environment_number.hpp"
#include "stop.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>

namespace korva {

namespace {

// How long a thread spins on a value before it sleeps on it: some tens of microseconds, the
// time between two steps of a level.
constexpr int spins_before_sleeping = 4000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Returns once value differs from seen, spinning first, then sleeping; the new value.
std::uint32_t await_change(const std::atomic<std::uint32_t>& value, std::uint32_t seen) {
    for (int spin = 0; spin < spins_before_sleeping; ++spin) {
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != seen) {
            return now;
        }
        pause();
    }
    for (;;) {
        value.wait(seen, std::memory_order_acquire);
        const std::uint32_t now = value.load(std::memory_order_acquire);
        if (now != seen) {
            return now;
        }
    }
}

// The largest KORVA_THREADS accepted.
constexpr unsigned most_threads = 1024;

unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// "1 compute thread", "4 compute threads".
std::string compute_threads_text(unsigned count) {
    return std::to_string(count) + (count == 1 ? " compute thread" : " compute threads");
}

} // namespace

thread_team::thread_team(unsigned size)
    : asked_(std::max(size, 1u)), size_(asked_), process_(getpid()) {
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
    // The helpers started take their shares of the new size: they read it with their first
    // task only, which run() hands out after this.
    size_ = 1 + static_cast<unsigned>(helpers_.size());
    errors_.resize(size_);
}

std::string thread_team::shortfall() const {
    if (size_ == asked_) {
        return {};
    }
    return "Started " + std::to_string(size_) + " of the " + compute_threads_text(asked_) +
           " asked for (" + start_error_.message() + "): the remap goes on with " +
           std::to_string(size_);
}

bool thread_team::started_here() const {
    return process_ == getpid();
}

std::string threads_not_started(unsigned asked, const std::error_code& reason) {
    return "Cannot start the " + compute_threads_text(asked) + " asked for: " + reason.message();
}

thread_team::~thread_team() {
    stopping_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void thread_team::serve(unsigned part) {
    std::uint32_t seen = 0;
    for (;;) {
        seen = await_change(generation_, seen);
        if (stopping_.load(std::memory_order_relaxed)) {
            return;
        }
        try {
            (*task_)(work_share{part, size_});
        } catch (...) {
            errors_[part] = std::current_exception();
        }
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            running_.notify_one();
        }
    }
}

void thread_team::run(const std::function<void(work_share)>& task) {
    if (size_ == 1) {
        task(work_share{0, 1});
        return;
    }
    task_ = &task;
    running_.store(size_ - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    try {
        task(work_share{0, size_});
    } catch (...) {
        errors_[0] = std::current_exception();
    }
    for (std::uint32_t left = running_.load(std::memory_order_acquire); left != 0;
         left = running_.load(std::memory_order_acquire)) {
        await_change(running_, left);
    }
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

unsigned compute_threads(std::optional<unsigned> requested, std::size_t level_work) {
    return requested ? *requested : default_threads(available_cores(), level_work);
}

} // namespace korva
