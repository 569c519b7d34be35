// Files shared out between processes: each file taken once, a stop ending the other processes
// with their temporary outputs removed, --keep-going remapping the rest.

#include "atomic_output.hpp"
#include "file_jobs.hpp"
#include "signal_cleanup.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Waits until the file at path exists, for at most 20 s.
void await_file(const fs::path& path) {
    for (int i = 0; i < 20000 && !fs::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(FileJobs, EachFileIsTakenOnceByOneProcess) {
    const testing::temp_dir dir;
    const jobs_outcome outcome = remap_in_processes(3, 7, false, [&](std::size_t i) {
        // Each taker of a file adds a line to it: a file taken twice has two.
        std::ofstream(dir / std::to_string(i), std::ios::app) << getpid() << "\n";
        return 0;
    });
    EXPECT_EQ(outcome.files, std::vector<file_end>(7, file_end::remapped));
    for (std::size_t i = 0; i < 7; ++i) {
        std::ifstream in(dir / std::to_string(i));
        std::string first, second;
        EXPECT_TRUE(std::getline(in, first)) << i;
        EXPECT_FALSE(std::getline(in, second)) << i << " taken twice";
    }
}

TEST(FileJobs, AStopEndsTheOtherProcessesAndTheirTemporaryOutputsGo) {
    const testing::temp_dir dir;
    const fs::path written = dir / "written";
    fs::create_directory(written);
    // File 1 is being written (a netCDF-4 output has a temporary name) when file 0 stops;
    // file 2 is never taken.
    const jobs_outcome outcome = remap_in_processes(2, 3, false, [&](std::size_t i) {
        if (i == 0) {
            await_file(dir / "started");
            return 1;
        }
        if (i == 1) {
            install_signal_handlers();
            const atomic_output output((written / "out.nc").string(), {}, output_format::netcdf4);
            std::ofstream(dir / "started") << "\n";
            while (true) {
                pause();
            }
        }
        return 0;
    });
    EXPECT_EQ(outcome.files, (std::vector<file_end>{file_end::failed, file_end::cut_short,
                                                    file_end::not_started}));
    EXPECT_EQ(outcome.signals, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(fs::exists(dir / "started"));
    EXPECT_EQ(listing(written), std::vector<std::string>{});
}

TEST(FileJobs, GoingOnAfterAStopRemapsEveryOtherFileAndTellsAProcessThatEndedInAFile) {
    const jobs_outcome outcome = remap_in_processes(2, 7, true, [&](std::size_t i) {
        if (i == 3) {
            raise(SIGKILL);
        }
        if (i == 5) {
            std::_Exit(1); // as the handler of a crash ends it
        }
        return i == 1 ? 1 : i == 2 ? 2 : 0;
    });
    EXPECT_EQ(outcome.files,
              (std::vector<file_end>{file_end::remapped, file_end::failed, file_end::refused,
                                     file_end::cut_short, file_end::remapped, file_end::failed,
                                     file_end::remapped}));
    EXPECT_EQ(outcome.signals, (std::vector<int>{0, 0, 0, SIGKILL, 0, 0, 0}));
}

TEST(FileJobs, TheDefaultTakesTheCoresAndNoMoreProcessesThanFiles) {
    const std::vector<std::array<unsigned, 4>> cases = {
        // files, cores, threads a file, processes
        {1, 16, 1, 1},  {120, 16, 1, 16}, {120, 15, 6, 2}, {3, 16, 1, 3},
        {120, 1, 1, 1}, {120, 4, 6, 1},   {0, 4, 1, 1}};
    for (const auto& [files, cores, threads, processes] : cases) {
        EXPECT_EQ(default_jobs(files, cores, threads), processes)
            << files << " files, " << cores << " cores, " << threads << " threads";
    }
}

} // namespace
} // namespace korva
