#include "level_worker.hpp"

#include <utility>

namespace korva {

level_worker::level_worker(std::function<void(std::size_t)> compute)
    : compute_(std::move(compute)), thread_([this] { serve(); }) {}

level_worker::~level_worker() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void level_worker::start(std::size_t n) {
    {
        const std::lock_guard lock(mutex_);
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
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
}

void level_worker::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) {
            return;
        }
        const std::size_t n = level_;
        lock.unlock();
        std::exception_ptr error;
        try {
            compute_(n);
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
