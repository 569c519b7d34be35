/*
 * Passes one level at a time to a compute thread through a single slot, guarded by one mutex, with
 * one condition variable for both directions. start fills the slot and raises pending_, serve
 * computes and lowers it, and await or settle waits for that. Without a thread, start computes at
 * once and keeps the exception for await.
 */
#include "level_worker.hpp"

#include "stop.hpp"
#include "thread_team.hpp"

#include <new>
#include <system_error>
#include <utility>

namespace korva {

level_worker::level_worker(unsigned asked) {
    try {
        // thread_ is the last member declared, so all that serve uses is constructed before it
        // runs.
        thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& error) {
        throw Stop(threads_not_started(asked, error.code()));
    } catch (const std::bad_alloc&) {
        throw Stop(threads_not_started(asked, std::make_error_code(std::errc::not_enough_memory)));
    }
}

level_worker::~level_worker() {
    if (!thread_.joinable()) {
        return;
    }
    // serve looks at stopping_ before pending_, so a level still pending when it is set would be
    // dropped.
    settle();
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void level_worker::start(std::size_t n, const std::function<void(std::size_t)>& compute) {
    if (!thread_.joinable()) {
        error_ = nullptr;
        try {
            compute(n);
        } catch (...) {
            error_ = std::current_exception();
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        compute_ = &compute;
        level_ = n;
        error_ = nullptr;
        pending_ = true;
    }
    changed_.notify_all();
}

void level_worker::await() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    if (error_) {
        // Emptied as it is thrown, so that a second await does not throw it again.
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void level_worker::settle() noexcept {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    error_ = nullptr;
}

void level_worker::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) {
            return;
        }
        const std::size_t n = level_;
        const std::function<void(std::size_t)>& compute = *compute_;
        // Computing unlocked lets the I/O thread take the mutex and wait meanwhile.
        lock.unlock();
        std::exception_ptr error;
        try {
            compute(n);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        error_ = error;
        pending_ = false;
        changed_.notify_all();
    }
}

} // namespace korva
