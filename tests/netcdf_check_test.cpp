/*
 * Checks that a netCDF status either lets the caller go on or becomes a Stop with the library's
 * text in a field of fixed width.
 */
#include "message_lines.hpp"
#include "netcdf_check.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

namespace korva {
namespace {

TEST(NetcdfCheck, SuccessReturns) {
    EXPECT_NO_THROW(check_netcdf(NC_NOERR));
}

TEST(NetcdfCheck, AFailureStopsWithTheLibraryMessageInAnEightyCharacterField) {
    const std::string expected = testing::netcdf_line(NC_ENOTVAR);
    try {
        check_netcdf(NC_ENOTVAR);
        FAIL() << "no stop";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.message(), expected);
        // The prefix takes 18 characters and a shorter text is filled up to 80, so the line has
        // 98.
        EXPECT_EQ(stop.message().size(), 18u + 80u);
    }
}

TEST(NetcdfCheck, ALongLibraryMessageIsCutToEightyCharacters) {
    // The library's text for this status runs to well over 80 characters.
    const std::string library = nc_strerror(NC_ECANTEXTEND);
    // With a shorter text the cut would not be exercised.
    ASSERT_GT(library.size(), 80u);
    EXPECT_EQ(netcdf_error_line(NC_ECANTEXTEND), " Error in netCDF: " + library.substr(0, 80));
}

} // namespace
} // namespace korva
