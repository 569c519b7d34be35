#include "child_run.hpp"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korva::bench {

child_cost run_child(const std::filesystem::path& exe, const std::filesystem::path& dir,
                     std::optional<unsigned> threads) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        if (threads) {
            setenv("KORVA_THREADS", std::to_string(*threads).c_str(), 1);
        } else {
            unsetenv("KORVA_THREADS");
        }
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        throw std::runtime_error("wait4 failed");
    }
    child_cost cost;
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cost.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0; // ru_maxrss is in KiB
    cost.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return cost;
}

} // namespace korva::bench
