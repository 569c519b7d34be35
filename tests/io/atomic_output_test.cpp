// The output put in place whole, the paths as the netCDF library takes them, and the signals
// that end a run.

#include "atomic_output.hpp"
#include "file_checks.hpp"
#include "netcdf_file.hpp"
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
    // The iterator leaves out "." and ".." but gives names that start with a dot, so a temporary
    // file left behind shows up in the list.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator gives no set order; sorted, the names can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned permissions_of(const fs::path& path) {
    // Through a link: the mode of the file it names.
    struct stat status {};
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. If
    // stat fails, the zeroed status makes the result 0.
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    // Keeps the nine permission bits and drops the file type, so the result compares directly with
    // octal modes such as 0640.
    return status.st_mode & 0777;
}

// The umask for the lifetime of the object.
class umask_guard {
  public:
    // umask sets the new mask and returns the one before, so a single call does both. The mask
    // belongs to the whole process, which is why the destructor has to put it back.
    explicit umask_guard(mode_t mask) : previous_(umask(mask)) {}
    ~umask_guard() { umask(previous_); }

  private:
    mode_t previous_;
};

TEST(NetcdfLibraryPath, NamesTheFileTheLibraryCreates) {
    // Every byte but '/' and NUL in front of a name, and blanks behind it: the file the
    // library creates is the one the function names, and no other.
    temp_dir dir;
    // The names are relative to this folder, so that the byte under test is really the first one
    // of the path handed to the library.
    const testing::working_dir inside(dir.path());
    std::vector<std::string> paths = {"name.nc  ", "name.nc\t", " \t\n name.nc", "na me.nc"};
    // The loop goes up to 255 to cover bytes above 127 as well, which are negative where char is
    // signed.
    for (int byte = 1; byte < 256; ++byte) {
        if (byte != '/') {
            paths.push_back(std::string(1, static_cast<char>(byte)) + "name.nc");
        }
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(::testing::PrintToString(path));
        int ncid = -1;
        // The library gets the raw path, and what it makes of it is then read from the folder
        // instead of being assumed.
        ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &ncid), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
        // The full listing is compared, so a second file would fail the test too. That needs an
        // empty folder at the start of each pass, hence the removal below.
        EXPECT_EQ(names_in("."), std::vector<std::string>{netcdf_library_path(path)});
        fs::remove(netcdf_library_path(path));
    }
}

TEST(AtomicOutput, ANewFileHasNoNameUntilCommitThenTheModeOfANewFile) {
    // A new file normally gets 0666 less the bits of the mask: 0666 without 027 is 0640, the mode
    // expected after the commit.
    const umask_guard mask(027);
    temp_dir dir;
    atomic_output output((dir / "out.nc").string(), {});
    // library_path leads to the file being written even though it has no name in the folder yet.
    testing::write_text(output.library_path(), "the new output");
    // Written without a name in the folder, and only its owner may read it meanwhile.
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_EQ(permissions_of(output.library_path()), 0600u);

    // The commit does two things at once for an observer: the name appears, and the mode goes from
    // 0600 to that of an ordinary new file.
    output.commit();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the new output");
    EXPECT_EQ(permissions_of(dir / "out.nc"), 0640u);
}

TEST(AtomicOutput, ANetcdf4FileIsWrittenUnderATemporaryNameOfMode0600) {
    // The HDF5 library, which writes netCDF-4 files, needs a name for the file it writes.
    const umask_guard mask(0);
    // With a mask of 0 nothing is taken away from a requested mode, so the 0600 below has to come
    // from atomic_output itself.
    temp_dir dir;
    atomic_output output((dir / "out.nc").string(), {}, output_format::netcdf4);
    const std::vector<std::string> names = names_in(dir.path());
    // An ASSERT, since names[0] is used next.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with(".out.nc.korva-")) << names[0];
    EXPECT_EQ(permissions_of(dir / names[0]), 0600u);
    output.commit();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
    EXPECT_EQ(permissions_of(dir / "out.nc"), 0666u);
}

// Writes a small file in each output format through an atomic_output, commits it and opens it
// again under its final name. The format found must be the one asked for, whichever default the
// library has.
TEST(AtomicOutput, TheLibraryWritesAndReadsFilesOfEveryFormatThroughDescriptors) {
    const std::vector<std::pair<output_format, int>> formats = {
        {output_format::classic, NC_FORMAT_CLASSIC},
        {output_format::offset64, NC_FORMAT_64BIT_OFFSET},
        {output_format::data64, NC_FORMAT_CDF5},
        {output_format::netcdf4, NC_FORMAT_NETCDF4},
        {output_format::netcdf4_classic, NC_FORMAT_NETCDF4_CLASSIC}};
    // Whatever the library's default format, which other code of a process (netCDF4-python)
    // may have set, and which a create leaves as it was.
    for (const int default_format : {NC_FORMAT_CLASSIC, NC_FORMAT_NETCDF4}) {
        int previous = 0;
        // The default format is a setting of the whole process; the earlier one is kept in
        // previous and put back after the formats have been run.
        ASSERT_EQ(nc_set_default_format(default_format, &previous), NC_NOERR);
        for (const auto& [format, format_written] : formats) {
            SCOPED_TRACE(std::to_string(default_format) + ", " + std::to_string(format_written));
            temp_dir dir;
            const std::string path = (dir / "out.nc").string();
            atomic_output output(path, {}, format);
            {
                netcdf_file file = netcdf_file::create(output, "output file");
                int dim = -1, var = -1;
                ASSERT_EQ(nc_def_dim(file.id(), "x", 3, &dim), NC_NOERR);
                ASSERT_EQ(nc_def_var(file.id(), "v", NC_DOUBLE, 1, &dim, &var), NC_NOERR);
                // In the classic formats the definitions have to be ended before data can be
                // written.
                ASSERT_EQ(nc_enddef(file.id()), NC_NOERR);
                // 1e300 is far outside the range of a float, so a detour through single precision
                // would show.
                const double values[3] = {1.5, -2.0, 1e300};
                ASSERT_EQ(nc_put_var_double(file.id(), var, values), NC_NOERR);
                // The file is closed before the commit, so that everything the library still
                // buffers is in it when it gets its name.
                file.close();
            }
            output.commit();
            const netcdf_file file = netcdf_file::open(path, "input file");
            int format_read = 0, var = -1;
            ASSERT_EQ(nc_inq_format(file.id(), &format_read), NC_NOERR);
            EXPECT_EQ(format_read, format_written);
            ASSERT_EQ(nc_inq_varid(file.id(), "v", &var), NC_NOERR);
            double values[3] = {};
            ASSERT_EQ(nc_get_var_double(file.id(), var, values), NC_NOERR);
            // The values are stored and read as doubles with no conversion, so exact comparison is
            // right here.
            EXPECT_EQ(values[0], 1.5);
            EXPECT_EQ(values[1], -2.0);
            EXPECT_EQ(values[2], 1e300);
        }
        int kept = 0;
        // The call hands back the default in force until now. That it is still default_format
        // shows that none of the creates changed it.
        ASSERT_EQ(nc_set_default_format(previous, &kept), NC_NOERR);
        EXPECT_EQ(kept, default_format);
    }
}

TEST(AtomicOutput, AReplacedFileKeepsItsModeAndTheOutputIsPrivateUntilThen) {
    // With this mask a new file would get 0666. The 0644 found at the end can therefore only be
    // the mode of the old file.
    const umask_guard mask(0);
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    fs::permissions(dir / "out.nc", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::others_read);
    atomic_output output((dir / "out.nc").string(), {});
    testing::write_text(output.library_path(), "the new output");
    EXPECT_EQ(permissions_of(output.library_path()), 0600u);
    // Until the commit a reader of out.nc still sees the whole old file, not a mixture.
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the old output");
    output.commit();
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the new output");
    EXPECT_EQ(permissions_of(dir / "out.nc"), 0644u);
}

TEST(AtomicOutput, AFileThatMayNotBeWrittenIsNotReplaced) {
    // The mode bits do not stop the superuser from writing, so the refusal could not be seen.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write any file";
    }
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    // Replacing a file by a rename needs write permission on the folder only, which is given here.
    // The refusal thus depends on the mode of the file itself being looked at.
    fs::permissions(dir / "out.nc", fs::perms::owner_read);
    try {
        atomic_output output((dir / "out.nc").string(), {});
        // Reached only if the constructor throws nothing.
        ADD_FAILURE() << "accepted";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message(), "Cannot create the output file " + (dir / "out.nc").string() +
                                      ": Permission denied");
    }
    // The refusal comes from the constructor and must leave no temporary file behind.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
}

TEST(AtomicOutput, WithoutCommitTheOldFileStaysAndNothingIsLeft) {
    // The two formats are staged differently: the classic output has no name to clean up, the
    // netCDF-4 one has a temporary name that must go.
    for (const output_format format : {output_format::classic, output_format::netcdf4}) {
        temp_dir dir;
        testing::write_text(dir / "out.nc", "the old output");
        {
            // The inner block ends the object without a commit, as an exception in the middle of a
            // run would.
            atomic_output output((dir / "out.nc").string(), {}, format);
            testing::write_text(output.library_path(), "half an output");
        }
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
        EXPECT_EQ(testing::read_text(dir / "out.nc"), "the old output");
    }
}

TEST(AtomicOutput, ALinkIsWrittenThrough) {
    // The file the link names is replaced, in its own folder; the link stays.
    temp_dir dir;
    fs::create_directory(dir / "runs");
    testing::write_text(dir / "runs" / "latest.nc", "the old output");
    // The target of the link is relative and is resolved from the folder of the link, not from the
    // working directory of the test.
    fs::create_symlink("runs/latest.nc", dir / "out.nc");
    atomic_output output((dir / "out.nc").string(), {}, output_format::netcdf4);
    // The old file and the temporary one: the output is staged beside the file the link names, not
    // beside the link.
    EXPECT_EQ(names_in(dir / "runs").size(), 2u);
    testing::write_text(output.library_path(), "the new output");
    output.commit();
    EXPECT_TRUE(fs::is_symlink(dir / "out.nc"));
    EXPECT_EQ(testing::read_text(dir / "runs" / "latest.nc"), "the new output");
    EXPECT_EQ(names_in(dir / "runs"), std::vector<std::string>{"latest.nc"});
}

TEST(AtomicOutput, AFolderMovedMeanwhileGetsTheOutput) {
    for (const output_format format : {output_format::classic, output_format::netcdf4}) {
        temp_dir dir;
        fs::create_directory(dir / "runs");
        atomic_output output((dir / "runs" / "out.nc").string(), {}, format);
        testing::write_text(output.library_path(), "the new output");
        // From here on the path given to the constructor leads nowhere, so a commit that looked it
        // up again would fail. It has to hold on to the folder itself.
        fs::rename(dir / "runs", dir / "moved");
        output.commit();
        // No new folder runs may appear in the old place.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"moved"});
        EXPECT_EQ(names_in(dir / "moved"), std::vector<std::string>{"out.nc"});
        EXPECT_EQ(testing::read_text(dir / "moved" / "out.nc"), "the new output");
    }
}

TEST(AtomicOutput, AFileMadeInThePlaceOfTheOutputMeanwhileIsNotReplaced) {
    // Checked again at commit: a folder made there while the run went on stays, and the
    // output goes.
    temp_dir dir;
    {
        atomic_output output((dir / "out.nc").string(), {});
        // The name was free when the constructor looked, so only a second look in commit can find
        // the folder.
        fs::create_directory(dir / "out.nc");
        try {
            output.commit();
            ADD_FAILURE() << "committed";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message(),
                      "The output file " + (dir / "out.nc").string() +
                          " is a folder, not a regular file: choose another outfile");
        }
    }
    // Read after the object is gone: the one name left is the folder, with no staged file beside
    // it.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
}

TEST(AtomicOutput, AFileSwappedInUnderTheTemporaryNameIsNeitherPutInPlaceNorRemoved) {
    // A process that may write the folder puts a link to another file under the temporary
    // name: that file is never written, and out.nc never becomes the link.
    temp_dir dir;
    testing::write_text(dir / "other.nc", "another file");
    atomic_output output((dir / "out.nc").string(), {}, output_format::netcdf4);
    std::string temporary;
    // The ending of the temporary name is not known beforehand, so the name is found by its fixed
    // beginning.
    for (const std::string& name : names_in(dir.path())) {
        if (name.starts_with(".out.nc.korva-")) {
            temporary = name;
        }
    }
    ASSERT_FALSE(temporary.empty());
    fs::remove(dir / temporary);
    fs::create_symlink("other.nc", dir / temporary);
    // Had this followed the temporary name, the text would have ended up in other.nc; it must
    // reach the file opened at the start.
    testing::write_text(output.library_path(), "the new output");
    try {
        output.commit();
        ADD_FAILURE() << "committed";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message(), "Cannot write the output file " + (dir / "out.nc").string() +
                                      ": its temporary name " + temporary +
                                      " names another file now");
    }
    EXPECT_EQ(testing::read_text(dir / "other.nc"), "another file");
    // symlink_status does not follow links, so a link put in place as out.nc would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out.nc")));
    // The failed commit leaves the link alone, as the name no longer stands for the file it
    // staged.
    EXPECT_TRUE(fs::is_symlink(dir / temporary));
}

TEST(AtomicOutput, AnOutfileThatIsNoLocalPathIsRefused) {
    temp_dir dir;
    const testing::working_dir inside(dir.path());
    // A remote address, a file address behind a blank, and a plain name with a mode behind "#".
    // The message repeats the outfile as given, the blank included.
    for (const std::string outfile :
         {"s3://bucket/out.nc", " file:///tmp/out.nc", "out.nc#mode=nczarr"}) {
        try {
            atomic_output output(outfile, {});
            ADD_FAILURE() << "accepted " << outfile;
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message(), "The output file " + outfile +
                                          " names no local file: only local files are read and "
                                          "written");
        }
    }
    // A file created by mistake under one of the relative names would have landed in this folder.
    EXPECT_TRUE(names_in(dir.path()).empty());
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
        // Installed in the child only, so the test process keeps its own handling of signals.
        install_signal_handlers();
        body();
        // Reached when body returns without having ended the process. _exit skips the exit
        // handlers and buffers copied from the test process, which must not run twice.
        _exit(0);
    }
    // The parent has to close its copy of the writing end: while one is open, read never reports
    // the end of the data and the loop below would hang.
    close(fds[1]);
    std::string output;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Waiting comes after reading, since a child that filled the pipe would block, and the parent
    // would wait for it forever.
    waitpid(pid, &status, 0);
    return {status, output};
}

TEST(SignalCleanup, ACrashWritesOneLineNamingTheFileAndRemovesTheOutput) {
    temp_dir dir;
    testing::write_text(dir / "out.nc", "the old output");
    const auto [status, output] = in_child([&] {
        // Under a name of its own, which the handler removes.
        atomic_output staged((dir / "out.nc").string(), {}, output_format::netcdf4);
        // The notes are made ready beforehand and live in body until the signal, so the contexts
        // and the handler can use them.
        const std::string weights = crash_note("weights.nc");
        const std::string input = crash_note("input.nc");
        const crash_context outer(weights);
        { const crash_context inner(input); }
        // The inner context has ended by now, so the line must name weights.nc again and not
        // input.nc.
        raise(SIGSEGV);
    });
    // The crash is turned into an ordinary exit with status 1 instead of a death by the signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output,
              "The run crashed (SIGSEGV) while reading the file weights.nc: the file may be "
              "damaged\n");
    // The destructor of staged never runs in the child, so it is the handler that has removed the
    // temporary file.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.nc"});
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "the old output");
}

TEST(SignalCleanup, ACrashOutsideAReadSaysSo) {
    // No crash_context is alive here, so the line names the signal and leaves out the part about a
    // file.
    const auto [status, output] = in_child([] { raise(SIGFPE); });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(output, "The run crashed (SIGFPE)\n");
}

TEST(SignalCleanup, AnEndingSignalRemovesTheOutputAndEndsTheProcessByItself) {
    temp_dir dir;
    const auto [status, output] = in_child([&] {
        atomic_output staged((dir / "out.nc").string(), {}, output_format::netcdf4);
        raise(SIGTERM);
    });
    // Unlike a crash, SIGTERM must still be what ends the process, so that whoever started it sees
    // that it was terminated and not that it exited.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(output, "");
    // There was no earlier out.nc, so an empty folder means that the temporary file is gone and
    // nothing was put in place.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

} // namespace
} // namespace korva
