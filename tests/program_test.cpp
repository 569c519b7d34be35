/*
 * Runs the programs on missing or faulty input, as child processes and once through run_program
 * inside the test process. The cases get further into a run one after another: no configuration,
 * one that does not parse, and one that names a weights file that does not exist. Each must end
 * with status 1 and a message on the output.
 */
#include "message_lines.hpp"
#include "run.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

namespace korva {
namespace {

TEST(Programs, WithoutAConfigurationFileBothStopWithAMessageAndStatusOne) {
    testing::temp_dir dir;
    for (const auto& exe : {testing::korva_use_exe(), testing::korva_use_extrap_exe()}) {
        const testing::exe_result result = testing::run_exe(exe, dir.path());
        EXPECT_EQ(result.exit_status, 1) << exe;
        // The whole output is compared, so nothing may be printed ahead of the message.
        EXPECT_EQ(result.output, "Cannot open the run configuration korva_use_in: No such file "
                                 "or directory\n")
            << exe;
    }
}

TEST(Programs, AMalformedConfigurationStopsWithStatusOne) {
    testing::temp_dir dir;
    testing::write_text(dir / "korva_use_in", "&remap_inputs remap_wgt=1 /\n");
    const testing::exe_result result = testing::run_exe(testing::korva_use_exe(), dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.output,
              "korva_use_in, line 1: the value of remap_wgt must be a text in quotes\n");
}

TEST(Programs, AValidConfigurationIsEchoedBeforeTheWeightsAreRead) {
    testing::temp_dir dir;
    testing::write_text(dir / "korva_use_in",
                        "&remap_inputs remap_wgt='missing.nc' infile='in.nc' var='sst' "
                        "fromregular=.false. outfile='out.nc' /\n");
    const testing::exe_result result = testing::run_exe(testing::korva_use_exe(), dir.path());
    EXPECT_EQ(result.exit_status, 1);
    // The echo has to open the output; the message about the weights comes after it and is not
    // checked here.
    EXPECT_EQ(result.output.rfind(" &remap_inputs\n remap_wgt = 'missing.nc',\n", 0), 0u)
        << result.output;
    // The run stops at the weights, before an output file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.nc"));
}

TEST(Programs, AMissingWeightsFileIsNamedBeforeTheLibrarysMessage) {
    testing::temp_dir dir;
    testing::write_text(dir / "korva_use_in",
                        "&remap_inputs remap_wgt='maps/x.nc' infile='in.nc' var='sst' "
                        "fromregular=.false. outfile='out.nc' /\n");
    for (const auto& exe : {testing::korva_use_exe(), testing::korva_use_extrap_exe()}) {
        const testing::exe_result result = testing::run_exe(exe, dir.path());
        EXPECT_EQ(result.exit_status, 1) << exe;
        // The echoed configuration comes first, so only the end is compared. ENOENT is a system
        // error number, which netCDF also uses as a status and nc_strerror turns into text.
        EXPECT_TRUE(result.output.ends_with(" Cannot open the weights file maps/x.nc\n" +
                                            testing::netcdf_line(ENOENT) + "\n"))
            << result.output;
    }
}

TEST(Programs, InProcessRunReturnsTheExitStatusAndWritesTheStopMessage) {
    testing::temp_dir dir;
    std::ostringstream out;
    // The stop does not leave run_program as an exception: it becomes the return value, and its
    // message goes to the given stream.
    EXPECT_EQ(run_program(program::korva_use, dir / "korva_use_in", out), 1);
    EXPECT_NE(out.str().find("Cannot open the run configuration"), std::string::npos);
}

} // namespace
} // namespace korva
