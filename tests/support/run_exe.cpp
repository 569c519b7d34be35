#include "run_exe.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <pty.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// The two ends of the channel of standard error: the parent reads, the child writes. Both
// -1 when the child keeps the parent's standard error.
struct error_channel {
    int read = -1;
    int write = -1;
};

error_channel open_error_channel(error_stream kind) {
    error_channel channel;
    if (kind == error_stream::terminal) {
        if (openpty(&channel.read, &channel.write, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
    } else if (kind == error_stream::pipe) {
        int fds[2];
        if (::pipe(fds) != 0) {
            throw std::runtime_error("pipe failed");
        }
        channel = {fds[0], fds[1]};
    }
    return channel;
}

// Takes from this process, and from the programs it starts, the superuser's rights that let it
// read and write any file; false when the system refuses.
bool give_up_file_rights() {
    if (geteuid() != 0) {
        return true;
    }
    return prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0 &&
           prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0) == 0;
}

} // namespace

void preload_shim(exe_options& options,
                  const std::vector<std::pair<std::string, std::string>>& settings) {
#ifdef KORVA_TEST_SHIM
    options.environment.emplace_back("LD_PRELOAD", KORVA_TEST_SHIM);
    // The address sanitizer wants its library first; the shim comes before it, harmlessly.
    std::string asan = "verify_asan_link_order=0";
    if (const char* others = std::getenv("ASAN_OPTIONS")) {
        asan = std::string(others) + ":" + asan;
    }
    options.environment.emplace_back("ASAN_OPTIONS", asan);
#endif
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
}

std::optional<std::string> shim_untestable() {
#ifdef KORVA_TEST_SHIM
    return std::nullopt;
#else
    return "the tests' shim is not built here";
#endif
}

std::optional<std::string> permissions_untestable() {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(give_up_file_rights() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    return "the superuser here cannot give up its rights to every file";
}

started_exe::started_exe(const std::filesystem::path& exe, const std::filesystem::path& dir,
                         const exe_options& options) {
    int out_fds[2] = {-1, -1};
    if (!options.standard_output && pipe(out_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const error_channel error = open_error_channel(options.error);
    // The argument vector is built before the fork: the child only calls what is safe there.
    const std::string program = exe.string();
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : options.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        if (options.standard_output) {
            const int fd = open(options.standard_output->c_str(), O_WRONLY);
            dup2(fd, STDOUT_FILENO);
        } else {
            close(out_fds[0]);
            dup2(out_fds[1], STDOUT_FILENO);
        }
        if (error.write >= 0) {
            close(error.read);
            dup2(error.write, STDERR_FILENO);
        }
        const int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        // As a user's shell starts it: no signal ignored or held back, whatever this process
        // was started with (a shell's background job ignores SIGINT and SIGQUIT).
        for (int signal = 1; signal < NSIG; ++signal) {
            ::signal(signal, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) {
            _exit(127);
        }
        if (options.address_space_limit) {
            const rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(127);
            }
        }
        if (options.threads) {
            setenv("KORVA_THREADS", std::to_string(*options.threads).c_str(), 1);
        }
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (options.umask) {
            ::umask(*options.umask);
        }
        if (options.bound_by_permissions && !give_up_file_rights()) {
            _exit(126);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    if (out_fds[1] >= 0) {
        close(out_fds[1]);
    }
    if (error.write >= 0) {
        close(error.write);
    }
    output_fd_ = out_fds[0];
    error_fd_ = error.read;
}

started_exe::~started_exe() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        wait();
    }
}

exe_result started_exe::wait() {
    exe_result result;
    // The programs write little on standard error, so reading standard output to its end
    // first cannot block them.
    if (output_fd_ >= 0) {
        result.output = read_all(output_fd_);
        close(output_fd_);
    }
    if (error_fd_ >= 0) {
        result.error = read_all(error_fd_);
        close(error_fd_);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

exe_result run_exe(const std::filesystem::path& exe, const std::filesystem::path& dir,
                   const exe_options& options) {
    return started_exe(exe, dir, options).wait();
}

std::filesystem::path korva_use_exe() {
    return KORVA_USE_EXE;
}
std::filesystem::path korva_use_extrap_exe() {
    return KORVA_USE_EXTRAP_EXE;
}
std::filesystem::path korva_import_exe() {
    return KORVA_IMPORT_EXE;
}

std::filesystem::path korva_remap_exe() {
    return KORVA_REMAP_EXE;
}

} // namespace korva::testing
