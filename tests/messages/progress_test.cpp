/*
 * Checks the progress display first on a string stream and then in the two built programs, run as
 * child processes. The stream tests look at the exact characters drawn, including the carriage
 * return that starts a drawing and the newline that ends the line. Two of the process tests run a
 * program twice on one small case, with standard error on a pipe and then on a terminal. Progress
 * may appear only in the terminal run, and standard output must be the same in both.
 */
#include "example_files.hpp"
#include "example_maps.hpp"
#include "progress.hpp"
#include "run_exe.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace korva {
namespace {

TEST(ProgressText, GivesDoneOfTotalAndTheRate) {
    // 37 levels in 2.0 seconds give 37 / 2.0 = 18.5; the rate is printed with one decimal.
    EXPECT_EQ(progress_text("remapped", 37, 100, "levels", 2.0),
              "remapped 37 of 100 levels, 18.5 levels/s");
    EXPECT_EQ(progress_text("donor search", 1000, 64800, "cells", 0.25),
              "donor search 1000 of 64800 cells, 4000.0 cells/s");
}

TEST(ProgressText, LeavesTheRateOutBeforeAnyTimeHasPassed) {
    // With no time elapsed there is nothing to divide by, so the text ends after the unit.
    EXPECT_EQ(progress_text("remapped", 0, 12, "levels", 0.0), "remapped 0 of 12 levels");
}

TEST(Progress, DrawsTheFirstAndTheLastStepInPlaceAndEndsTheLine) {
    std::ostringstream terminal;
    {
        // The inner block destroys the display before the text is read, so what its destructor
        // writes is included.
        progress shown({&terminal}, "remapped", "levels", 3);
        shown.advance(1);
        shown.advance(2); // at once after the first: not drawn
        shown.advance(3);
    }
    const std::string text = terminal.str();
    // A search with rfind from position 0 can match only at the start, so this tests the beginning
    // of the text.
    EXPECT_EQ(text.rfind("\rremapped 1 of 3 levels", 0), 0u) << text;
    EXPECT_EQ(text.find("2 of 3"), std::string::npos) << text;
    const std::size_t last = text.find("\rremapped 3 of 3 levels");
    ASSERT_NE(last, std::string::npos) << text;
    // The first newline is also the last character, so there is exactly one and nothing follows
    // it.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST(Progress, AStopThatLeavesThePhaseEndsItsLine) {
    std::ostringstream terminal;
    try {
        progress shown({&terminal}, "remapped", "levels", 5);
        shown.advance(1);
        // Unwinding destroys the display, which has to end the line it has begun; otherwise the
        // next message would land on it.
        throw Stop("stopped");
    } catch (const Stop&) {
    }
    const std::string text = terminal.str();
    EXPECT_EQ(text.rfind("\rremapped 1 of 5 levels", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
}

TEST(Progress, APhaseLeftBeforeItsFirstStepEndsNoLine) {
    std::ostringstream terminal;
    { progress shown({&terminal}, "remapped", "levels", 5); }
    // No step was drawn, so no line is open and even a lone newline would be wrong.
    EXPECT_EQ(terminal.str(), "");
}

// Standard error on a pipe, as when it is redirected, or on a terminal.
const testing::exe_options error_piped{.error = testing::error_stream::pipe};
const testing::exe_options error_shown{.error = testing::error_stream::terminal};

// A small case of both programs: the example's conservative map, second order, four levels.
void write_small_case(const std::filesystem::path& dir) {
    using namespace example;
    const latlon_grid src{72, 36};
    // 30 * 15 = 450 destination cells, the total that the donor search has to reach below.
    const latlon_grid dst{30, 15};
    const std::vector<int> mask = ocean_mask(src);
    write_weights(dir / "w.nc", conservative_map(src, mask, dst), korva_names,
                  {"small", "Conservative remapping", "destarea", "five", "twelve"});
    write_input(dir / "in.nc", src, mask, {0.0, 7.0, 14.0, 21.0});
    write_run_configuration(dir / "korva_use_in", {}, "w.nc", true, "out.nc", "in.nc");
}

TEST(ProgramProgress, OnATerminalShowsTheLevelsAndLeavesStandardOutputAsItIs) {
    testing::temp_dir dir;
    write_small_case(dir.path());
    const testing::exe_result piped =
        testing::run_exe(testing::korva_use_exe(), dir.path(), error_piped);
    const testing::exe_result shown =
        testing::run_exe(testing::korva_use_exe(), dir.path(), error_shown);
    EXPECT_EQ(piped.exit_status, 0) << piped.output;
    EXPECT_EQ(shown.exit_status, 0) << shown.output;
    EXPECT_EQ(piped.error, "");
    // Only this piece is searched for, because the rates and the steps drawn in between depend on
    // the speed of the run.
    EXPECT_NE(shown.error.find("\rremapped 4 of 4 levels"), std::string::npos) << shown.error;
    EXPECT_EQ(shown.output, piped.output);
    EXPECT_NE(piped.output.find(" output file defined\n"), std::string::npos) << piped.output;
}

TEST(ProgramProgress, TheExtrapolatingProgramAlsoShowsTheDonorSearch) {
    testing::temp_dir dir;
    write_small_case(dir.path());
    const testing::exe_result piped =
        testing::run_exe(testing::korva_use_extrap_exe(), dir.path(), error_piped);
    const testing::exe_result shown =
        testing::run_exe(testing::korva_use_extrap_exe(), dir.path(), error_shown);
    EXPECT_EQ(piped.exit_status, 0) << piped.output;
    EXPECT_EQ(shown.exit_status, 0) << shown.output;
    EXPECT_EQ(piped.error, "");
    EXPECT_NE(shown.error.find("\rdonor search 450 of 450 cells"), std::string::npos)
        << shown.error;
    EXPECT_NE(shown.error.find("\rremapped 4 of 4 levels"), std::string::npos) << shown.error;
    EXPECT_EQ(shown.output, piped.output);
}

TEST(ProgramProgress, AStopLeavesStandardErrorEmptyWithoutATerminal) {
    testing::temp_dir dir;
    const testing::exe_result piped =
        testing::run_exe(testing::korva_use_exe(), dir.path(), error_piped);
    // The folder is empty, so the run stops at its configuration and the message goes to standard
    // output.
    EXPECT_EQ(piped.exit_status, 1);
    EXPECT_EQ(piped.error, "");
    EXPECT_NE(piped.output.find("Cannot open the run configuration"), std::string::npos);
}

} // namespace
} // namespace korva
