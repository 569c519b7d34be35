#include "file_writeback.hpp"

#include <fcntl.h>

namespace korva {

namespace {

// Starts writing out every page of the file written so far and not yet written out.
void start_write_out(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

} // namespace

file_writeback::file_writeback(int fd) : fd_(fd), thread_([this] { serve(); }) {}

file_writeback::~file_writeback() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void file_writeback::request() {
    {
        const std::lock_guard lock(mutex_);
        requested_ = true;
    }
    changed_.notify_all();
}

void file_writeback::serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return requested_ || stopping_; });
        if (!requested_) {
            return;
        }
        requested_ = false;
        lock.unlock();
        start_write_out(fd_);
        lock.lock();
    }
}

} // namespace korva
