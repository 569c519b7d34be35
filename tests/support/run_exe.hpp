#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva::testing {

// Where the program's standard error goes.
enum class error_stream {
    inherited, // the test's own
    pipe,      // collected from a pipe
    terminal,  // collected from a pseudo-terminal, as a user at a terminal sees it
};

struct exe_options {
    std::vector<std::string> args = {}; // the arguments after the program's name
    // With a limit the program may map no more than that many bytes, so that an allocation
    // beyond it fails as on a machine without the memory.
    std::optional<std::size_t> address_space_limit = std::nullopt;
    error_stream error = error_stream::inherited;
    // The program's KORVA_THREADS; the test's own environment when unset.
    std::optional<unsigned> threads = std::nullopt;
    // Variables set in the program's environment, beside the test's own.
    std::vector<std::pair<std::string, std::string>> environment = {};
    // The file the program's standard output goes to ("/dev/full"), instead of a pipe whose
    // contents wait() collects.
    std::optional<std::filesystem::path> standard_output = std::nullopt;
    // The program's umask; the test's own when unset.
    std::optional<mode_t> umask = std::nullopt;
    // The program runs without the superuser's right to read and write any file, so that
    // permissions bind it as they bind any user (see permissions_untestable).
    bool bound_by_permissions = false;
};

// Adds to options the preloading of the tests' shim (shim/korva_test_shim.cpp) with settings,
// its KORVA_SHIM_ variables.
void preload_shim(exe_options& options,
                  const std::vector<std::pair<std::string, std::string>>& settings);

// Why the shim cannot be preloaded here, or nothing.
std::optional<std::string> shim_untestable();

// Why permissions cannot bind the programs here (the superuser that cannot give up its rights),
// or nothing.
std::optional<std::string> permissions_untestable();

struct exe_result {
    int exit_status = -1; // -1 when the program did not exit normally (a signal)
    int signal = 0;       // the signal that ended the program, if one did
    std::string output;   // everything written on standard output
    std::string error;    // standard error, when it was collected
};

// The program at exe started with the arguments options.args in the working directory dir,
// with standard input empty and every signal at its default action; its standard output (and its
// standard error, as options say) is collected by wait(). A program still running when the object
// goes is killed.
class started_exe {
  public:
    started_exe(const std::filesystem::path& exe, const std::filesystem::path& dir,
                const exe_options& options = {});
    ~started_exe();
    started_exe(const started_exe&) = delete;
    started_exe& operator=(const started_exe&) = delete;

    pid_t pid() const { return pid_; }

    // Collects what the program writes to its end and waits for the program to end.
    exe_result wait();

  private:
    pid_t pid_ = -1;
    int output_fd_ = -1;
    int error_fd_ = -1;
};

// Runs the program to its end (see started_exe).
exe_result run_exe(const std::filesystem::path& exe, const std::filesystem::path& dir,
                   const exe_options& options = {});

// Paths of the built programs.
std::filesystem::path korva_use_exe();
std::filesystem::path korva_use_extrap_exe();
std::filesystem::path korva_import_exe();
std::filesystem::path korva_remap_exe();

} // namespace korva::testing
