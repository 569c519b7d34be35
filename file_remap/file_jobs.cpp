#include "file_jobs.hpp"

#include "stop.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korva {

namespace {

// What the processes of a run share, in memory mapped into them all: the next file to take,
// whether the run stops, how each file ended, the file each child remaps. Lock-free atomics
// work across processes.
struct shared_jobs {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
};

constexpr std::size_t no_file = static_cast<std::size_t>(-1);

static_assert(std::atomic<std::size_t>::is_always_lock_free);
static_assert(std::atomic<std::uint8_t>::is_always_lock_free);

// The shared memory of jobs children and count files, unmapped when it goes.
class shared_memory {
  public:
    shared_memory(unsigned jobs, std::size_t count) : jobs_(jobs), count_(count) {
        bytes_ = sizeof(shared_jobs) + jobs * sizeof(std::atomic<std::size_t>) +
                 count * sizeof(std::atomic<std::uint8_t>);
        void* at = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            throw Stop(std::string("Cannot share the files out between processes: ") +
                       std::strerror(errno));
        }
        base_ = static_cast<char*>(at);
        new (base_) shared_jobs;
        for (unsigned j = 0; j < jobs; ++j) {
            new (&current(j)) std::atomic<std::size_t>(no_file);
        }
        for (std::size_t i = 0; i < count; ++i) {
            new (&end(i))
                std::atomic<std::uint8_t>(static_cast<std::uint8_t>(file_end::not_started));
        }
    }
    ~shared_memory() { munmap(base_, bytes_); }
    shared_memory(const shared_memory&) = delete;
    shared_memory& operator=(const shared_memory&) = delete;

    shared_jobs& jobs() { return *std::launder(reinterpret_cast<shared_jobs*>(base_)); }
    std::atomic<std::size_t>& current(unsigned j) {
        return std::launder(
            reinterpret_cast<std::atomic<std::size_t>*>(base_ + sizeof(shared_jobs)))[j];
    }
    std::atomic<std::uint8_t>& end(std::size_t i) {
        return std::launder(reinterpret_cast<std::atomic<std::uint8_t>*>(
            base_ + sizeof(shared_jobs) + jobs_ * sizeof(std::atomic<std::size_t>)))[i];
    }

  private:
    unsigned jobs_;
    std::size_t count_;
    std::size_t bytes_ = 0;
    char* base_ = nullptr;
};

file_end end_of_status(int status) {
    return status == 0 ? file_end::remapped : status == 2 ? file_end::refused : file_end::failed;
}

// The life of child j: files taken one after the other until none is left or the run stops.
[[noreturn]] void serve(shared_memory& shared, unsigned j, std::size_t count, bool keep_going,
                        pid_t parent, const std::function<int(std::size_t)>& remap) {
    // A parent that goes takes its children with it, their temporary outputs removed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int status = getppid() == parent ? 0 : 1;
    while (status == 0 && !shared.jobs().stopping.load()) {
        const std::size_t i = shared.jobs().next.fetch_add(1);
        if (i >= count) {
            break;
        }
        shared.end(i).store(static_cast<std::uint8_t>(file_end::cut_short));
        shared.current(j).store(i);
        int file_status = 1;
        try {
            file_status = remap(i);
        } catch (...) {
        }
        shared.end(i).store(static_cast<std::uint8_t>(end_of_status(file_status)));
        shared.current(j).store(no_file);
        if (file_status != 0 && !keep_going) {
            shared.jobs().stopping.store(true);
            status = file_status;
        }
    }
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

jobs_outcome remap_in_processes(unsigned jobs, std::size_t count, bool keep_going,
                                const std::function<int(std::size_t)>& remap) {
    shared_memory shared(jobs, count);
    std::vector<pid_t> children;
    const pid_t parent = getpid();
    // Lines written before the fork would be written again by every child.
    std::fflush(nullptr);
    // Child j, or 0 when it cannot be started.
    const auto start = [&](unsigned j) {
        const pid_t pid = fork();
        if (pid == 0) {
            serve(shared, j, count, keep_going, parent, remap);
        }
        return std::max(pid, 0);
    };
    for (unsigned j = 0; j < jobs; ++j) {
        const pid_t pid = start(j);
        if (pid == 0) {
            if (children.empty()) {
                throw Stop(std::string("Cannot start a process to remap the files: ") +
                           std::strerror(errno));
            }
            break; // the children started share the files out
        }
        children.push_back(pid);
    }
    jobs_outcome outcome{std::vector<file_end>(count, file_end::not_started),
                         std::vector<int>(count, 0)};
    std::vector<std::size_t> crashed;
    std::size_t running = children.size();
    bool ending_others = false;
    while (running > 0) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break; // no child is left
        }
        const auto child = std::find(children.begin(), children.end(), pid);
        if (child == children.end()) {
            continue;
        }
        --running;
        const auto j = static_cast<unsigned>(child - children.begin());
        *child = 0;
        const bool ended_by_us =
            ending_others && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        // A file its process did not finish, which the run did not end: a crash handler's
        // exit, or a signal from elsewhere. The slot is cleared for the process that may
        // replace this one, which could end before it takes a file.
        if (const std::size_t i = shared.current(j).exchange(no_file);
            i != no_file && !ended_by_us) {
            if (WIFSIGNALED(status)) {
                outcome.signals[i] = WTERMSIG(status);
            } else {
                crashed.push_back(i);
            }
        }
        const bool failed = !(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !ended_by_us;
        // Going on, a process that ended before the files did is replaced.
        if (failed && keep_going && shared.jobs().next.load() < count) {
            *child = start(j);
            running += *child != 0 ? 1 : 0;
        }
        if (failed && !keep_going && !ending_others) {
            ending_others = true;
            shared.jobs().stopping.store(true);
            for (const pid_t other : children) {
                if (other != 0) {
                    kill(other, SIGTERM);
                }
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        outcome.files[i] = static_cast<file_end>(shared.end(i).load());
    }
    for (const std::size_t i : crashed) {
        outcome.files[i] = file_end::failed;
    }
    return outcome;
}

unsigned default_jobs(std::size_t count, unsigned cores, unsigned threads_a_file) {
    const unsigned by_cores = std::max(1u, cores / std::max(1u, threads_a_file));
    return static_cast<unsigned>(
        std::clamp<std::size_t>(by_cores, 1, std::max<std::size_t>(count, 1)));
}

} // namespace korva
