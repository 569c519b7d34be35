// The output put in place whole, the paths as the netCDF library takes them, and the signals
// that end a run.

#include "atomic_output.hpp"
#include "file_checks.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"

#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// The names in the folder.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

unsigned permissions_of(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mode & 0777;
}

// The umask for the lifetime of the object.
class umask_guard {
  public:
    explicit umask_guard(mode_t mask) : previous_(umask(mask)) {}
    ~umask_guard() { umask(previous_); }

  private:
    mode_t previous_;
};

TEST(NetcdfLibraryPath, NamesTheFileTheLibraryCreates) {
    // Every byte but '/' and NUL in front of a name, and blanks behind it: the file the
    // library creates is the one the function names, and no other.
    temp_dir dir;
    const testing::working_dir inside(dir.path());
    std::vector<std::string> paths = {"name.nc  ", "name.nc\t", " \t\n name.nc", "na me.nc"};
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '/') {
            paths.push_back(std::string(1, static_cast<char>(byte)) + "name.nc");
        }
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(::testing::PrintToString(path));
        int ncid = -1;
        ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
        EXPECT_EQ(names_in("."), std::vector<std::string>{netcdf_library_path(path)});
        fs::remove(netcdf_library_path(path));
    }
}

TEST(AtomicOutput, ANewFileAppearsAtCommitOnlyWithTheModeOfANewFile) {
    const umask_guard mask(027);
    temp_dir dir;
    atomic_output output((dir / "out.nc").string(), {});
    const fs::path temporary = output.temporary_path();
    EXPECT_EQ(temporary.parent_path(), dir.path());
    EXPECT_TRUE(temporary.filename().string().starts_with(".out.nc.korva-")) << temporary;
    testing::write_text(temporary, "the new output");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{temporary.filename().string()});

    output.commit();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the new output");
    EXPECT_EQ(permissions_of(dir / "out.nc"), 0640u);
}

TEST(AtomicOutput, AReplacedFileKeepsItsMode) {
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    fs::permissions(dir / "out.nc", fs::perms::owner_read | fs::perms::owner_write);
    atomic_output output((dir / "out.nc").string(), {});
    testing::write_text(output.temporary_path(), "the new output");
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the old output");
    output.commit();
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the new output");
    EXPECT_EQ(permissions_of(dir / "out.nc"), 0600u);
}

TEST(AtomicOutput, AFileThatMayNotBeWrittenIsNotReplaced) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write any file";
    }
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    fs::permissions(dir / "out.nc", fs::perms::owner_read);
    try {
        atomic_output output((dir / "out.nc").string(), {});
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message(), "Cannot create the output file " + (dir / "out.nc").string() +
                                      ": Permission denied");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
}

TEST(AtomicOutput, WithoutCommitTheOldFileStaysAndNothingIsLeft) {
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    {
        atomic_output output((dir / "out.nc").string(), {});
        testing::write_text(output.temporary_path(), "half an output");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the old output");
}

TEST(AtomicOutput, ALinkIsWrittenThrough) {
    // The file the link names is replaced, in its own folder; the link stays.
    temp_dir dir;
    fs::create_directory(dir / "runs");
    testing::write_text(dir / "runs" / "latest.nc", "the old output");
    fs::create_symlink("runs/latest.nc", dir / "out.nc");
    atomic_output output((dir / "out.nc").string(), {});
    EXPECT_EQ(fs::path(output.temporary_path()).parent_path(), fs::canonical(dir / "runs"));
    testing::write_text(output.temporary_path(), "the new output");
    output.commit();
    EXPECT_TRUE(fs::is_symlink(dir / "out.nc"));
    EXPECT_EQ(testing::read_text(dir / "runs" / "latest.nc"), "the new output");
    EXPECT_EQ(names_in(dir / "runs"), std::vector<std::string>{"latest.nc"});
}

TEST(AtomicOutput, AFileMadeInThePlaceOfTheOutputMeanwhileIsNotReplaced) {
    // Checked again at commit: a folder made there while the run went on stays, and the
    // output goes.
    temp_dir dir;
    atomic_output output((dir / "out.nc").string(), {});
    fs::create_directory(dir / "out.nc");
    try {
        output.commit();
        ADD_FAILURE() << "committed";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message(), "The output file " + (dir / "out.nc").string() +
                                      " is a folder, not a regular file: choose another outfile");
    }
}

// Runs body in a child process with the signal handlers installed and its standard output on
// a pipe; returns the wait status and the output.
std::pair<int, std::string> in_child(const std::function<void()>& body) {
    // What this process still buffers must not reach the child's output.
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        // The handlers keep a signal ignored that the process was started with ignored.
        signal(SIGTERM, SIG_DFL);
        install_signal_handlers();
        body();
        _exit(0);
    }
    close(fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, output};
}

TEST(SignalCleanup, ACrashWritesOneLineNamingTheFileAndRemovesTheOutput) {
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    const auto [status, output] = in_child([&] {
        atomic_output staged((dir / "out.nc").string(), {});
        const crash_context outer("weights.nc");
        { const crash_context inner("input.nc"); }
        raise(SIGSEGV);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output,
              "The run crashed (SIGSEGV) while reading the file weights.nc: the file may be "
              "damaged\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the old output");
}

TEST(SignalCleanup, ACrashOutsideAReadSaysSo) {
    const auto [status, output] = in_child([] { raise(SIGFPE); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "The run crashed (SIGFPE)\n");
}

TEST(SignalCleanup, AnEndingSignalRemovesTheOutputAndEndsTheProcessByItself) {
    temp_dir dir;
    const auto [status, output] = in_child([&] {
        atomic_output staged((dir / "out.nc").string(), {});
        raise(SIGTERM);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

} // namespace
} // namespace korva
