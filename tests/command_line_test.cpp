// The command lines of the three programs, run as a user runs them: --help and --version
// alone are answered, anything else is refused with status 2 before anything is read or
// written. The folder of each run holds a complete run of korva_use (and a weights file for
// korva_import), so that a program that went on would leave a file behind.

#include "korva_run.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;

// Every file of dir with its size and time of last change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> listing(const fs::path& dir) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    // The iterator does not enter subfolders and gives its entries in no set order. The map sorts
    // them by file name, so two listings of an unchanged folder compare equal.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        // Size and time together show more than the names would: a file rewritten with the same
        // length still differs in its time of last change, and a new or removed file changes the
        // set of keys.
        files[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    }
    return files;
}

// The pieces join into one line without breaks, so each piece but the last ends in its own space.
// The refusal tests compare this text character by character, and a lost or doubled space here
// fails every korva_remap case.
const std::string korva_remap_usage =
    "Usage: korva_remap --map MAP [--variables A,B] [--first-order] [--extrapolate] "
    "[--method conservative|bilinear|bicubic|distwgt] [--normalization none|destarea|fracarea] "
    "[--force] [--quiet] [--jobs N] [--keep-going] "
    "[--format classic|64bit-offset|64bit-data|netcdf4|netcdf4-classic] [--deflate 0-9] "
    "IN... (--output OUT | --output-dir DIR)";

// One program with the texts its output is checked against. The name has to be spelled as the
// program prints it, since it starts both the version line and the refusal line; the usage is held
// without its line break, which the tests append.
struct program_case {
    std::string name;
    fs::path exe;
    std::string usage; // the usage line
};

// The order is part of the contract: the korva_import test takes entry 2 and the korva_remap test
// entry 3, so a new program belongs at the end. The list is built anew on each call.
std::vector<program_case> programs() {
    return {
        {"korva_use", testing::korva_use_exe(), "Usage: korva_use [--help | --version]"},
        {"korva_use_extrap", testing::korva_use_extrap_exe(),
         "Usage: korva_use_extrap [--help | --version]"},
        {"korva_import", testing::korva_import_exe(),
         "Usage: korva_import IN OUT [--convention KORVA|TELV-KOB] "
         "[--method conservative|bilinear|bicubic|distwgt] "
         "[--normalization none|destarea|fracarea] [--title TEXT] [--force]"},
        {"korva_remap", testing::korva_remap_exe(), korva_remap_usage},
    };
}

// The folder starts empty and is shared by the runs, because none of them may put anything into
// it. The output is compared whole, so a further line before or after the version fails too.
TEST(CommandLine, VersionAloneIsTheProjectVersion) {
    testing::temp_dir dir;
    for (const program_case& program : programs()) {
        const testing::exe_result result =
            testing::run_exe(program.exe, dir.path(), {.args = {"--version"}});
        EXPECT_EQ(result.exit_status, 0) << program.name;
        EXPECT_EQ(result.output, program.name + " " + KORVA_VERSION + "\n");
    }
    // Checked once after the loop, so a failure says that some program left a file behind, but not
    // which one.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CommandLine, HelpAloneShowsTheUsageWhatIsReadAndWrittenAndWhereTheReadmeIs) {
    for (const program_case& program : programs()) {
        testing::temp_dir dir;
        testing::write_run_files(dir.path(), {});
        // Taken after the run files are written and before the program starts, so that a
        // difference from the later listing comes from the program's run and not from the setup.
        const auto before = listing(dir.path());
        const testing::exe_result result =
            testing::run_exe(program.exe, dir.path(), {.args = {"--help"}});
        EXPECT_EQ(result.exit_status, 0) << program.name;
        // Searching backwards from position 0 can only match at the very start, so this asks
        // whether the output begins with the usage line. The line break in the searched text also
        // makes the line end there: a usage with one more option at its end would not match.
        EXPECT_EQ(result.output.rfind(program.usage + "\n", 0), 0u) << result.output;
        // These two programs take no file arguments; their help has to name korva_use_in instead,
        // while that of the other two has to name the operand IN.
        const bool configured = program.name == "korva_use" || program.name == "korva_use_extrap";
        EXPECT_NE(result.output.find(configured ? "korva_use_in" : "IN"), std::string::npos)
            << result.output;
        EXPECT_NE(result.output.find("share/doc/korva/README.md"), std::string::npos)
            << result.output;
        EXPECT_EQ(listing(dir.path()), before) << program.name;
    }
}

// A command line that is refused: the program's name, the problem, the usage line.
void expect_refused(const program_case& program, const std::vector<std::string>& args,
                    const std::string& problem) {
    // Each call has a folder of its own, so whatever one refused command line might leave behind
    // cannot change the outcome of the next.
    testing::temp_dir dir;
    testing::write_run_files(dir.path(), {});
    const auto before = listing(dir.path());
    const testing::exe_result result = testing::run_exe(program.exe, dir.path(), {.args = args});
    // The checks do not stop the test, so the remaining cases of a table still run after a
    // mismatch. Program and arguments are printed because all cases fail at the same place in this
    // helper.
    EXPECT_EQ(result.exit_status, 2) << program.name << " " << ::testing::PrintToString(args);
    // The output must be exactly two lines. For korva_use with -h these are "korva_use: unknown
    // argument '-h'" and "Usage: korva_use [--help | --version]".
    EXPECT_EQ(result.output, program.name + ": " + problem + "\n" + program.usage + "\n");
    EXPECT_EQ(listing(dir.path()), before) << program.name << " " << ::testing::PrintToString(args);
}

TEST(CommandLine, TheRemappingProgramsRefuseEveryOtherArgument) {
    // Each entry pairs an argument list with the problem text expected for it. With --help and
    // now, the unknown word is reported rather than the company --help is in; only two known
    // options together give the message that they stand alone.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--verbose"}, "unknown argument '--verbose'"},
        {{"korva_use_in"}, "unknown argument 'korva_use_in'"},
        {{"-h"}, "unknown argument '-h'"},
        {{"--help", "now"}, "unknown argument 'now'"},
        {{"--help", "--version"}, "--help and --version are given alone"},
        {{""}, "unknown argument ''"},
    };
    for (const program_case& program : programs()) {
        // These two take files and options and word their refusals differently ("unknown option"),
        // so they have tables of their own. A program added to the list is run through the cases
        // here unless it is named in this condition.
        if (program.name == "korva_import" || program.name == "korva_remap") {
            continue;
        }
        for (const auto& [args, problem] : cases) {
            expect_refused(program, args, problem);
        }
    }
}

TEST(CommandLine, KorvaImportRefusesACommandLineItDoesNotTake) {
    // A copy, since the list it is taken from is gone at the end of this statement.
    const program_case program = programs()[2];
    // Values are accepted as a separate argument and after an equals sign, and both spellings
    // count towards "given twice", as --title a with --title=b shows. --force takes no value, so
    // --force=yes is unknown as a whole. Method names are matched with their case: Conservative is
    // refused.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "IN and OUT are not given"},
        {{"weights.nc"}, "OUT is not given"},
        {{"weights.nc", "out.nc", "more.nc"}, "one file too many: 'more.nc'"},
        {{"weights.nc", "out.nc", "--verbose"}, "unknown option '--verbose'"},
        {{"weights.nc", "out.nc", "--force=yes"}, "unknown option '--force=yes'"},
        {{"weights.nc", "out.nc", "--method"}, "--method needs a value"},
        {{"weights.nc", "out.nc", "--method", "linear"},
         "--method must be conservative, bilinear, bicubic or distwgt, not 'linear'"},
        {{"weights.nc", "out.nc", "--method=Conservative"},
         "--method must be conservative, bilinear, bicubic or distwgt, not 'Conservative'"},
        {{"weights.nc", "out.nc", "--normalization=area"},
         "--normalization must be destarea, fracarea or none, not 'area'"},
        {{"weights.nc", "out.nc", "--convention", "GRIDX"},
         "--convention must be KORVA or TELV-KOB, not 'GRIDX'"},
        {{"weights.nc", "out.nc", "--title", "a", "--title=b"}, "--title is given twice"},
        {{"weights.nc", "out.nc", "--force", "--force"}, "--force is given twice"},
        {{"--help", "weights.nc"}, "--help is given alone"},
        {{"weights.nc", "out.nc", "--version"}, "--version is given alone"},
    };
    for (const auto& [args, problem] : cases) {
        expect_refused(program, args, problem);
    }
}

TEST(CommandLine, KorvaRemapRefusesACommandLineItDoesNotTake) {
    const program_case program = programs()[3];
    // An empty command line lacks inputs and output too, yet only --map is reported, so that check
    // comes first. The numbers sit just outside their ranges: 0 for --jobs from 1, 10 for
    // --deflate up to 9; the -1 after --jobs is read as its value, not as an option. Outputs in a
    // folder keep only the input's file name, so a/x.nc and b/x.nc collide at d/x.nc. Format
    // 64bit-data and --deflate=1 are each valid, and refused only together.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "--map is not given: give the weights file with --map MAP"},
        {{"in.nc", "--output", "out.nc"},
         "--map is not given: give the weights file with --map MAP"},
        {{"--map", "w.nc", "--output", "out.nc"}, "no input file is given"},
        {{"--map", "w.nc", "in.nc"},
         "no output is given: give --output OUT for one input, or --output-dir DIR"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--output-dir", "d"},
         "--output and --output-dir are given together: give one of them"},
        {{"--map", "w.nc", "a.nc", "b.nc", "--output", "o.nc"},
         "--output names one output for 2 input files: give --output-dir DIR"},
        {{"--map", "w.nc", "a/x.nc", "b/x.nc", "--output-dir", "d"},
         "the input files a/x.nc and b/x.nc would both be written to d/x.nc"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--verbose"}, "unknown option '--verbose'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--quiet=yes"},
         "unknown option '--quiet=yes'"},
        {{"--map", "w.nc", "in.nc", "--output"}, "--output needs a value"},
        {{"--map", "w.nc", "--map=v.nc", "in.nc", "--output", "o.nc"}, "--map is given twice"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--extrapolate", "--extrapolate"},
         "--extrapolate is given twice"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--variables", "a,,b"},
         "--variables names an empty variable in 'a,,b'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--method", "linear"},
         "--method must be conservative, bilinear, bicubic or distwgt, not 'linear'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--normalization=area"},
         "--normalization must be destarea, fracarea or none, not 'area'"},
        {{"--help", "in.nc"}, "--help is given alone"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--jobs", "0"},
         "--jobs must be a whole number from 1 to 1024, not '0'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--jobs=two"},
         "--jobs must be a whole number from 1 to 1024, not 'two'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--jobs", "-1"},
         "--jobs must be a whole number from 1 to 1024, not '-1'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--deflate", "10"},
         "--deflate must be a whole number from 0 to 9, not '10'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--format", "hdf5"},
         "--format must be classic, 64bit-offset, 64bit-data, netcdf4 or netcdf4-classic, not "
         "'hdf5'"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--format", "64bit-data", "--deflate=1"},
         "--deflate is given with --format 64bit-data: only the formats netcdf4 and "
         "netcdf4-classic compress"},
        {{"--map", "w.nc", "in.nc", "--output", "o.nc", "--keep-going", "--keep-going"},
         "--keep-going is given twice"},
    };
    for (const auto& [args, problem] : cases) {
        expect_refused(program, args, problem);
    }
}

} // namespace
} // namespace korva
