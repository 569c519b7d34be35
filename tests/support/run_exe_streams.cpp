#include "run_exe_streams.hpp"

#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace korva::testing {

namespace {

// Everything fd delivers until its end; a terminal whose other side is closed reports an
// error instead of an end, which ends the reading too.
std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace

streams_result run_exe_streams(const std::filesystem::path& exe, const std::filesystem::path& dir,
                               bool error_on_terminal) {
    int out_fds[2];
    int err_read = -1, err_write = -1;
    if (pipe(out_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (error_on_terminal) {
        if (openpty(&err_read, &err_write, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
    } else {
        int err_fds[2];
        if (pipe(err_fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        err_read = err_fds[0];
        err_write = err_fds[1];
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        close(out_fds[0]);
        close(err_read);
        dup2(out_fds[1], STDOUT_FILENO);
        dup2(err_write, STDERR_FILENO);
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        const std::string program = exe.string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out_fds[1]);
    close(err_write);
    streams_result result;
    // The program writes little on standard error, so reading standard output to its end
    // first cannot block it.
    result.output = read_all(out_fds[0]);
    result.error = read_all(err_read);
    close(out_fds[0]);
    close(err_read);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    return result;
}

} // namespace korva::testing
