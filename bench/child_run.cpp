#include "child_run.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korva::bench {

namespace {

// What the benchmark asks of the launcher, and what it answers.
struct request {
    char exe[PATH_MAX];
    char dir[PATH_MAX];
    int threads; // 0: KORVA_THREADS unset
    // The arguments, each ended by a NUL byte.
    char args[8192];
    std::size_t args_length;
};

// The proportional memory (Pss) of the process pid, in bytes; 0 when it is gone.
double proportional_memory(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
        if (line.rfind("Pss:", 0) == 0) {
            return std::stod(line.substr(4)) * 1024.0; // in kB
        }
    }
    return 0.0;
}

// The proportional memory of the process pid and of its children.
double job_memory(pid_t pid) {
    double bytes = proportional_memory(pid);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child = 0; children >> child;) {
        bytes += proportional_memory(child);
    }
    return bytes;
}

// Runs one program and measures it. A child's peak memory (getrusage) counts the memory of the
// process it was forked from, which the benchmark's in-process runs make large.
child_cost launch(const request& r) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        return {};
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (chdir(r.dir) != 0) {
            _exit(127);
        }
        if (r.threads > 0) {
            setenv("KORVA_THREADS", std::to_string(r.threads).c_str(), 1);
        } else {
            unsetenv("KORVA_THREADS");
        }
        std::vector<char*> argv{const_cast<char*>(r.exe)};
        for (std::size_t k = 0; k < r.args_length; k += std::strlen(r.args + k) + 1) {
            argv.push_back(const_cast<char*>(r.args + k));
        }
        argv.push_back(nullptr);
        execv(r.exe, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    double job_peak = 0.0;
    for (int wait = 0;; ++wait) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) {
            break;
        }
        if (ended != 0) {
            return {};
        }
        if (wait % 10 == 0) {
            job_peak = std::max(job_peak, job_memory(pid));
        }
        usleep(2000);
    }
    child_cost cost;
    cost.job_peak_bytes = job_peak;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0; // ru_maxrss is in KiB
    cost.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

bool transfer(int fd, void* data, std::size_t size, bool writing) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = writing ? write(fd, bytes, size) : read(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A small process forked before the benchmark has grown, which starts the programs: their
// peak memory is their own.
class launcher {
  public:
    launcher() {
        int requests[2], replies[2];
        if (pipe(requests) != 0 || pipe(replies) != 0) {
            throw std::runtime_error("pipe failed");
        }
        const pid_t pid = fork();
        if (pid < 0) {
            throw std::runtime_error("fork failed");
        }
        if (pid == 0) {
            close(requests[1]);
            close(replies[0]);
            request r{};
            while (transfer(requests[0], &r, sizeof r, false)) {
                child_cost cost = launch(r);
                if (!transfer(replies[1], &cost, sizeof cost, true)) {
                    break;
                }
            }
            _exit(0);
        }
        close(requests[0]);
        close(replies[1]);
        requests_ = requests[1];
        replies_ = replies[0];
    }

    child_cost run(const request& r) {
        child_cost cost;
        if (!transfer(requests_, const_cast<request*>(&r), sizeof r, true) ||
            !transfer(replies_, &cost, sizeof cost, false)) {
            throw std::runtime_error("the launcher of the programs stopped");
        }
        return cost;
    }

  private:
    int requests_ = -1;
    int replies_ = -1;
};

} // namespace

child_cost run_child(const std::filesystem::path& exe, const std::filesystem::path& dir,
                     std::optional<unsigned> threads, const std::vector<std::string>& args) {
    // Started at the first run, before any in-process run.
    static launcher programs;
    request r{};
    std::strncpy(r.exe, exe.c_str(), sizeof r.exe - 1);
    std::strncpy(r.dir, dir.c_str(), sizeof r.dir - 1);
    r.threads = threads ? static_cast<int>(*threads) : 0;
    for (const std::string& arg : args) {
        if (r.args_length + arg.size() + 1 > sizeof r.args) {
            throw std::runtime_error("the arguments of " + exe.string() + " are too long");
        }
        std::memcpy(r.args + r.args_length, arg.c_str(), arg.size() + 1);
        r.args_length += arg.size() + 1;
    }
    return programs.run(r);
}

} // namespace korva::bench
