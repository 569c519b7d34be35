/*
 * Checks the reading helpers against small files the tests write themselves, and the arithmetic on
 * lengths and shapes without a file. Each file is written and closed in an inner block, then
 * opened again through netcdf_file under the role "weights file", which the messages for a failed
 * library call repeat. Failures are compared by their full text, except for a buffer too small for
 * one row, which must throw std::logic_error.
 */
#include "message_lines.hpp"
#include "nc_writer.hpp"
#include "netcdf_file.hpp"
#include "netcdf_read.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <array>
#include <functional>
#include <limits>

namespace korva {
namespace {

TEST(NetcdfRead, TextAttributesLoseOnlyTrailingBlanksAndNuls) {
    testing::temp_dir dir;
    const std::string path = (dir / "atts.nc").string();
    // Pairs of the text written and the text expected back. Literals with NULs give their length,
    // since the string would otherwise end at the first NUL: "ends in NULs" is 12 characters, and
    // its two NULs make 14. Blanks and NULs are stripped in whatever order they end the text, but
    // a NUL inside it stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {std::string(300, 'x') + "!", std::string(300, 'x') + "!"},
        {"  inner  blanks   ", "  inner  blanks"},
        {std::string("ends in NULs\0\0", 14), "ends in NULs"},
        {std::string("blank, NUL, blank \0 ", 20), "blank, NUL, blank"},
        {std::string("inner\0NUL", 9), std::string("inner\0NUL", 9)},
        {"   ", ""},
        {"", ""},
    };
    {
        // The netCDF-4 format is needed for the attribute of type string added below.
        testing::nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            file.global_text_att("a" + std::to_string(i), cases[i].first);
        }
        file.int_att("", "number", {1, 2, 3, 4, 5, 6, 7, 8});
        file.close();
        int ncid = 0;
        // The string attribute is added through the C interface, after the writer has closed the
        // file and before it is opened for the checks.
        ASSERT_EQ(nc_open(path.c_str(), NC_WRITE, &ncid), NC_NOERR);
        ASSERT_EQ(nc_redef(ncid), NC_NOERR);
        const char* strings[] = {"a netCDF-4 string that is longer than one byte"};
        ASSERT_EQ(nc_put_att_string(ncid, NC_GLOBAL, "string", 1, strings), NC_NOERR);
        ASSERT_EQ(nc_close(ncid), NC_NOERR);
    }
    const netcdf_file file = netcdf_file::open(path, "weights file");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(read_text_att(file, NC_GLOBAL, ("a" + std::to_string(i)).c_str()),
                  cases[i].second);
    }
    // Attributes that do not hold text, and a missing one, stop through the status check,
    // which names the attribute and the file.
    const std::string of_file = " of the weights file " + path + "\n";
    EXPECT_EQ(testing::stop_message_of([&] { read_text_att(file, NC_GLOBAL, "number"); }),
              " Cannot read the attribute number" + of_file + testing::netcdf_line(NC_ECHAR));
    // A netCDF-4 string is a type of its own, not an array of characters, and is refused with the
    // same status as the numbers.
    EXPECT_EQ(testing::stop_message_of([&] { read_text_att(file, NC_GLOBAL, "string"); }),
              " Cannot read the attribute string" + of_file + testing::netcdf_line(NC_ECHAR));
    EXPECT_EQ(testing::stop_message_of([&] { read_text_att(file, NC_GLOBAL, "absent"); }),
              " Cannot read the attribute absent" + of_file + testing::netcdf_line(NC_ENOTATT));
}

TEST(NetcdfRead, CountsAreThe32BitRangeOfLengths) {
    EXPECT_EQ(to_count(0, "d"), 0);
    // 2147483647 is 2^31 - 1, the largest 32-bit signed value; the next length up must stop, not
    // wrap to a negative count.
    EXPECT_EQ(to_count(2147483647u, "d"), 2147483647);
    EXPECT_EQ(testing::stop_message_of([] { to_count(2147483648u, "n_s"); }),
              "The dimension n_s has the length 2147483648, more than the largest count "
              "2147483647");
}

TEST(NetcdfRead, ValueCountsDoNotOverflow) {
    // 2^32, whose square 2^64 is just past a 64-bit size_t and would wrap to 0.
    constexpr std::size_t big = std::size_t{1} << 32;
    // A scalar has no dimensions and still holds one value, the empty product.
    EXPECT_EQ(value_count(std::array<std::size_t, 0>{}), 1u);
    EXPECT_EQ(value_count(std::array<std::size_t, 2>{6, 4}), 24u);
    // A zero length makes the count 0 even when the lengths before it already overflow.
    EXPECT_EQ(value_count(std::array<std::size_t, 3>{big, big, 0}), 0u);
    // An overflowing product is held at the largest size_t, so it cannot pass for a small count.
    EXPECT_EQ(value_count(std::array<std::size_t, 2>{big, big}),
              std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(shape_text(std::array<std::size_t, 2>{6, 4}), "(6, 4)");
    EXPECT_EQ(shape_text(std::array<std::size_t, 0>{}), "()");
}

// A variable read only to be checked goes through a buffer of whole rows, in pieces that must
// end at the variable's last row whatever the buffer's size; its shape and the library's
// status are checked as for a whole read.
TEST(NetcdfRead, AVariableReadThroughABufferInPiecesOfRows) {
    testing::temp_dir dir;
    const std::string path = (dir / "corners.nc").string();
    {
        testing::nc_writer file(path);
        file.dim("cells", 5);
        file.dim("corners", 3);
        file.var("corner_lat", NC_DOUBLE, {"cells", "corners"});
        // Given no values: it is there for its type, as characters cannot be read as doubles.
        file.var("names", NC_CHAR, {"cells", "corners"});
        file.put("corner_lat", std::vector<double>(15, 0.5));
        file.close();
    }
    const netcdf_file file = netcdf_file::open(path, "weights file");
    const int lat = read_var_id(file, "corner_lat");
    const std::array<std::size_t, 2> shape{5, 3};
    // One row, one row and a part, two rows (the last piece one row), all, more than all.
    for (const std::size_t values : {3u, 4u, 6u, 15u, 20u}) {
        // With rows of 3 values, these sizes hold 1, 1, 2, 5 and 6 whole rows, so the 5 rows take
        // 5, 5, 3, 1 and 1 pieces.
        std::vector<double> buffer(values);
        EXPECT_NO_THROW(read_var_through(file, lat, "corner_lat", shape, buffer)) << values;
    }
    std::vector<double> buffer(6);
    // A row of 4 still fits the buffer of 6, so only the shape can be the reason for the stop.
    const std::array<std::size_t, 2> other{5, 4};
    EXPECT_EQ(
        testing::stop_message_of([&] { read_var_through(file, lat, "corner_lat", other, buffer); }),
        "The variable corner_lat has the shape (5, 3) but must have the shape (5, 4)");
    // The shape is right here, so the call gets as far as the library, whose status NC_ECHAR must
    // come through.
    EXPECT_EQ(testing::stop_message_of([&] {
                  read_var_through(file, read_var_id(file, "names"), "names", shape, buffer);
              }),
              " Cannot read the variable names of the weights file " + path + "\n" +
                  testing::netcdf_line(NC_ECHAR));
    // Two values cannot hold one row of 3, so no piece of whole rows is possible.
    std::vector<double> short_buffer(2);
    EXPECT_THROW(read_var_through(file, lat, "corner_lat", shape, short_buffer), std::logic_error);
}

} // namespace
} // namespace korva
