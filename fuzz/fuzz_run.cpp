#include "fuzz_run.hpp"

#include "main_flow.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

// Sanitizer settings of the fuzz targets: an allocation beyond 64 MiB returns no memory, as on
// a machine without it, instead of ending the run with a report.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=64";
}
// Small leaks inside the netCDF and HDF5 libraries themselves, on some paths of their netCDF-4
// code, are theirs: the programs hold nothing that the libraries allocate for them to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libnetcdf.so\nleak:libhdf5_serial.so\n";
}
extern "C" const char* __ubsan_default_options() {
    return "print_stacktrace=1";
}

// The address sanitizer's operator new reports a failed allocation and ends the process; this
// one throws std::bad_alloc, as the standard library's does. Every form that allocates with
// malloc is replaced, and the deletes that free what they allocate.
void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace korva::fuzz {

namespace {

std::string quoted(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

std::filesystem::path write_config(const run_choice& choice, const std::filesystem::path& weights,
                                   const std::string& var) {
    const std::filesystem::path config = work_dir() / "korva_use_in";
    std::ofstream file(config, std::ios::binary);
    file << "&remap_inputs\n remap_wgt = " << quoted(weights)
         << "\n infile = " << quoted(input_path())
         << "\n invertlat = " << (choice.invertlat ? ".true." : ".false.") << "\n var = '" << var
         << "'\n fromregular = " << (choice.fromregular ? ".true." : ".false.")
         << "\n outfile = " << quoted(work_dir() / "out.nc") << "\n/\n";
    return config;
}

// True when the sanitizer's report is of an error inside a library of the system (the HDF5 or
// netCDF library): the first frame of its stack outside the sanitizer's own interceptors is in
// a shared library under /lib or /usr/lib. A report of undefined behaviour is never one: only
// the programs' own code is instrumented for it.
bool reported_inside_a_library(const std::string& report) {
    if (report.find("runtime error:") != std::string::npos) {
        return false;
    }
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("    #") || line.find("__interceptor_") != std::string::npos ||
            line.find("__asan") != std::string::npos ||
            line.find("__sanitizer") != std::string::npos) {
            continue;
        }
        return line.find("(/lib/") != std::string::npos ||
               line.find("(/usr/lib/") != std::string::npos;
    }
    return false;
}

// The status of the child pid once it has ended, or std::nullopt when it is still going after
// the given time; it is then stopped.
std::optional<int> wait_at_most(pid_t pid, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status;
}

} // namespace

const std::filesystem::path& work_dir() {
    static const testing::temp_dir dir;
    return dir.path();
}

std::filesystem::path weights_path() {
    return work_dir() / "weights.nc";
}

std::filesystem::path input_path() {
    return work_dir() / "input.nc";
}

run_choice choose_run(byte_reader& in) {
    const std::uint8_t b = in.byte();
    run_choice choice;
    choice.which = (b & 1) != 0 ? program::korva_use_extrap : program::korva_use;
    choice.fromregular = (b & 2) != 0;
    choice.invertlat = (b & 4) != 0;
    choice.variant = (b >> 3) & 3;
    choice.second_convention = (b & 32) != 0;
    return choice;
}

void run_main_flow(const run_choice& choice, const std::filesystem::path& weights,
                   const std::string& var) {
    const std::filesystem::path config = write_config(choice, weights, var);
    std::ostream discard(nullptr);
    try {
        main_flow(choice.which, config, discard);
    } catch (const Stop&) {
        // An expected end of a run on a bad file; the run has closed its files.
    }
}

void run_main_flow_isolated(const run_choice& choice, const std::filesystem::path& weights,
                            const std::string& var) {
    const std::filesystem::path config = write_config(choice, weights, var);
    const std::string report_prefix = (work_dir() / "child-report").string();
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        // A sanitizer's report goes to a file the parent reads, and the child's end is not
        // reported by libFuzzer as a finding of its own.
        __sanitizer_set_death_callback(nullptr);
        __sanitizer_set_report_path(report_prefix.c_str());
        install_signal_handlers();
        std::ostream discard(nullptr);
        try {
            main_flow(choice.which, config, discard);
        } catch (const Stop&) {
            _exit(1);
        } catch (...) {
            _exit(3);
        }
        _exit(0);
    }
    const std::optional<int> status = wait_at_most(pid, std::chrono::seconds(5));
    const std::filesystem::path report_path = report_prefix + "." + std::to_string(pid);
    std::string report;
    {
        std::ifstream file(report_path);
        report.assign(std::istreambuf_iterator<char>(file), {});
    }
    std::filesystem::remove(report_path);
    if (!report.empty() && !reported_inside_a_library(report)) {
        std::fprintf(stderr, "the isolated run reported:\n%s", report.c_str());
        std::abort();
    }
    if (status && !(WIFEXITED(*status) && WEXITSTATUS(*status) <= 1)) {
        std::fprintf(stderr, "the isolated run ended with wait status %d\n", *status);
        std::abort();
    }
}

} // namespace korva::fuzz
