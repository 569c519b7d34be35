#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace korva {

// The compute thread of the level loop: computes one level at a time, handed to it by the I/O
// thread, while that thread reads and writes the levels beside it. Started when it is made;
// when it goes, it finishes the level it is computing and stops.
class level_worker {
  public:
    explicit level_worker(std::function<void(std::size_t)> compute);
    ~level_worker();
    level_worker(const level_worker&) = delete;
    level_worker& operator=(const level_worker&) = delete;

    // Has the worker compute level n; the previous level must have been awaited.
    void start(std::size_t n);
    // Waits until the level started last is computed; throws what its compute threw.
    void await();

  private:
    void serve();

    std::function<void(std::size_t)> compute_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false; // a level was handed over and is not computed yet
    bool stopping_ = false;
    std::size_t level_ = 0;
    std::exception_ptr error_;
    std::thread thread_;
};

} // namespace korva
