/*
 * Checks how a netCDF status becomes the message of a stop. A failing status gives two lines: one
 * says what was being done to which item of which file, the other holds the library's own text in
 * a field of fixed width. The tests take the lines apart through netcdf_context_line and
 * netcdf_error_line, and whole through check_netcdf and the opening and creating of files by
 * netcdf_file.
 */
#include "message_lines.hpp"
#include "netcdf_check.hpp"
#include "netcdf_file.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cerrno>
#include <functional>

namespace korva {
namespace {

TEST(NetcdfCheck, SuccessReturns) {
    EXPECT_NO_THROW(check_netcdf(NC_NOERR, "read", {"variable", "sst"}, "the input file in.nc"));
}

TEST(NetcdfCheck, AFailureStopsWithWhatWasDoneThenTheLibraryMessageInAnEightyCharacterField) {
    const std::string message = testing::stop_message_of([] {
        check_netcdf(NC_ENOTVAR, "find", {"variable", "sst"}, "the input file in.nc");
    });
    EXPECT_EQ(message, " Cannot find the variable sst of the input file in.nc\n" +
                           testing::netcdf_line(NC_ENOTVAR));
    // What follows the line break is the 18 characters of " Error in netCDF: " and a field of 80,
    // so a shorter library text is filled up and no line break ends the message.
    EXPECT_EQ(message.size() - message.find('\n') - 1, 18u + 80u);
}

TEST(NetcdfCheck, TheLineBeforeNamesTheItemAndTheFile) {
    struct case_ {
        std::string verb;
        // Holds up to three texts: a kind, a name and the variable an attribute belongs to. Those
        // left out drop their words from the line, down to the file alone for an empty item.
        netcdf_item item;
        std::string line;
    };
    const std::string file = "the weights file maps/x.nc";
    const std::vector<case_> cases{
        {"open", {}, " Cannot open the weights file maps/x.nc"},
        {"read",
         {"attribute", "normalization"},
         " Cannot read the attribute normalization of the weights file maps/x.nc"},
        {"read",
         {"attribute", "units", "yc_a"},
         " Cannot read the attribute units of the variable yc_a of the weights file maps/x.nc"},
        {"count",
         {"global attributes"},
         " Cannot count the global attributes of the weights file maps/x.nc"},
        {"read",
         {"length of the dimension", "n_s"},
         " Cannot read the length of the dimension n_s of the weights file maps/x.nc"},
    };
    for (const case_& c : cases) {
        EXPECT_EQ(netcdf_context_line(c.verb, c.item, file), c.line);
    }
}

TEST(NetcdfCheck, ALongLibraryMessageIsCutToEightyCharacters) {
    // The library's text for this status runs to well over 80 characters.
    const std::string library = nc_strerror(NC_ECANTEXTEND);
    // Guards the check below: with a text of 80 characters or fewer, substr would return it whole
    // and no cut would be tested.
    ASSERT_GT(library.size(), 80u);
    EXPECT_EQ(netcdf_error_line(NC_ECANTEXTEND), " Error in netCDF: " + library.substr(0, 80));
}

TEST(NetcdfCheck, AFileHandleNamesItsFileByItsRole) {
    testing::temp_dir dir;
    const std::string path = (dir / "missing.nc").string();
    EXPECT_EQ(testing::stop_message_of([&] { netcdf_file::open(path, "weights file"); }),
              " Cannot open the weights file " + path + "\n" + testing::netcdf_line(ENOENT));
    // The directory "none" is never made, so the creation fails with the system's ENOENT, which
    // the library passes on as its status.
    const std::string folder = (dir / "none" / "out.nc").string();
    EXPECT_EQ(testing::stop_message_of([&] { netcdf_file::create(folder, "output file"); }),
              " Cannot create the output file " + folder + "\n" + testing::netcdf_line(ENOENT));
}

} // namespace
} // namespace korva
