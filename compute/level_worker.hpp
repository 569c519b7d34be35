#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace korva {

// The compute thread of the level loop: computes one level at a time, handed to it by the I/O
// thread, while that thread reads and writes the levels beside it. Started when it is made, the
// first compute thread of a run; when it goes, it finishes the level it is computing and stops.
class level_worker {
  public:
    // Stops, naming asked, the number of compute threads the run asks for, and the system's
    // reason, when the thread cannot be started.
    explicit level_worker(unsigned asked);
    // A worker without a thread of its own, which computes each level on the calling thread as
    // it is started: for a front end that goes on when the system starts no thread.
    struct on_calling_thread_t {};
    static constexpr on_calling_thread_t on_calling_thread{};
    explicit level_worker(on_calling_thread_t) {}
    ~level_worker();
    level_worker(const level_worker&) = delete;
    level_worker& operator=(const level_worker&) = delete;

    // Has the worker compute level n with compute, which must last until the level is awaited;
    // the previous level must have been awaited.
    void start(std::size_t n, const std::function<void(std::size_t)>& compute);
    // Waits until the level started last is computed; throws what its compute threw.
    void await();
    // Waits until the level started last is computed, if one is, and forgets how it ended:
    // for a caller that leaves by a stop of its own.
    void settle() noexcept;

  private:
    void serve();

    const std::function<void(std::size_t)>* compute_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false; // a level was handed over and is not computed yet
    bool stopping_ = false;
    std::size_t level_ = 0;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace korva
