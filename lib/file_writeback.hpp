#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korva {

// Writes a file out to the disk while its writer goes on writing it. A large file written
// through the page cache is otherwise written out all at once when it is closed or flushed
// (the file system allocates its blocks and starts the write-out then, on the writer's
// thread); asked after each part written, a thread of its own starts the write-out of what
// the file holds so far, so that little is left for the close. Only starts it: errors of the
// write-out are reported, as without it, by the flush that ends the file. The file's content
// does not change. Where the system offers no such call, it does nothing.
class file_writeback {
  public:
    // fd: a descriptor of the file, open while this object lives.
    explicit file_writeback(int fd);
    file_writeback(const file_writeback&) = delete;
    file_writeback& operator=(const file_writeback&) = delete;
    ~file_writeback(); // waits for the write-out it is starting, then ends its thread

    // Asks for the write-out of what has been written to the file so far; does not wait.
    void request();

  private:
    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_; // last, so that it starts once the members above exist

    void serve();
};

} // namespace korva
