/*
 * Writes small netCDF files into temporary directories, reads them back as a run would, and
 * compares the state, the message lines, the values and the stop message. Most of the reader's
 * tests go through load(), which checks the file, allocates one level buffer, reads and widens the
 * levels in turn, and turns a Stop into a value to compare. The files come from write_input, or
 * straight from nc_writer where a case needs exact integers, checksums or odd dimensions. Files
 * list their dimensions slowest first and grids list longitude first, so a file of (3 rows, 2
 * columns) belongs to the grid {2, 3}. The last tests widen levels made in memory, without a file.
 */
#include "input_read.hpp"
#include "memory_checkers.hpp"
#include "message_lines.hpp"
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "stop.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

namespace korva {
namespace {

using testing::nc_writer;
using testing::netcdf_line;
using testing::temp_dir;

struct dim_layout {
    std::string name;
    std::size_t length; // NC_UNLIMITED for a record dimension
};

// An input file: the variable "sst" over dims (file order) with two attributes, three global
// attributes, and optionally a time coordinate variable over the dimension time_var with one
// attribute.
struct input_layout {
    std::vector<dim_layout> dims = {};
    nc_type type = NC_DOUBLE;
    std::vector<double> values = {}; // written when not empty
    std::string time_var = {};       // no time variable when empty
    nc_type time_type = NC_DOUBLE;
    std::vector<double> time_values = {}; // written when not empty
    // NC_CLOBBER alone leaves the library's default format. The classic format has no unsigned or
    // 64-bit integers, so the cases that store those add NC_NETCDF4.
    int mode = NC_CLOBBER;
};

void write_input(const std::filesystem::path& path, const input_layout& layout) {
    nc_writer file(path, layout.mode);
    std::vector<std::string> names;
    for (const dim_layout& d : layout.dims) {
        file.dim(d.name, d.length);
        names.push_back(d.name);
    }
    // sst is defined before the time variable, so their ids are 0 and 1. The tests compare these
    // ids, and also the numbers of attributes written here, so a change here has to be carried
    // over to them.
    file.var("sst", layout.type, names);
    file.text_att("sst", "long_name", "sea surface temperature");
    file.double_att("sst", "scale_factor", {2.0});
    file.global_text_att("title", "fixture");
    file.global_text_att("history", "written by a test");
    file.global_text_att("source", "none");
    // The time variable takes the name of its only dimension, so time_var must be the name of one
    // of dims.
    if (!layout.time_var.empty()) {
        file.var(layout.time_var, layout.time_type, {layout.time_var});
        file.text_att(layout.time_var, "units", "hours since 2000-01-01");
    }
    // Written as slabs, since a whole-variable write of a record variable writes only the
    // records the file already has.
    if (!layout.values.empty()) {
        std::vector<std::size_t> count;
        std::size_t fixed = 1;
        for (const dim_layout& d : layout.dims) {
            // A record dimension counts as 1 in the product. NC_UNLIMITED is 0, so multiplying by
            // it would make fixed zero and the division below would divide by zero.
            fixed *= d.length == NC_UNLIMITED ? 1 : d.length;
        }
        for (const dim_layout& d : layout.dims) {
            // The number of records follows from the number of values. For a record dimension and
            // x of 3 with 6 values, fixed is 3 and count becomes {2, 3}. The values therefore have
            // to fill whole records, and only one dimension may be a record dimension.
            count.push_back(d.length == NC_UNLIMITED ? layout.values.size() / fixed : d.length);
        }
        file.put_slab("sst", std::vector<std::size_t>(count.size(), 0), count, layout.values);
    }
    // Time values need a time_var, as there is no variable to write them to otherwise. With
    // neither values nor time values, a record dimension stays at length 0.
    if (!layout.time_values.empty()) {
        file.put_slab(layout.time_var, {0}, {layout.time_values.size()}, layout.time_values);
    }
}

// dims has the longitude first, the reverse of the file's order. The size is the product of the
// extents, so {2, 3, 2} gives 12 cells, and an empty dims would give 1.
grid_description source_grid(const std::vector<std::int32_t>& dims) {
    grid_description grid;
    grid.rank = static_cast<std::int32_t>(dims.size());
    grid.dims = dims;
    grid.size = 1;
    for (const std::int32_t extent : dims) {
        grid.size *= extent;
    }
    return grid;
}

struct loaded {
    // When read_input stops, this, the level and the field keep their initial state, so a test
    // looks at stop before it looks at them.
    input_field state;
    std::string lines;               // everything written on the message stream
    std::optional<std::string> stop; // the stop's message, when the reader stopped
    bool left_open = false;          // the input file was still open after a normal return
    source_level level;              // the buffer the levels were read into
    std::vector<double> field;       // every level as doubles, one after the other
};

// Checks the input with read_input, then reads every level into one buffer, each widened to
// double in the run's row order, after it is put into the machine's byte order where it is read
// as stored.
loaded load(const std::filesystem::path& path, const grid_description& source,
            bool invertlat = false, const std::string& var = "sst") {
    loaded result;
    std::ostringstream out;
    try {
        result.state = read_input(path.string(), var, invertlat, source, out);
        int natts = 0;
        // An inquiry on the id succeeds only while the file is open. It has to stay open after the
        // checks, since the levels are read from it below.
        result.left_open = nc_inq_natts(result.state.file.id(), &natts) == NC_NOERR;
        result.level = allocate_level(result.state);
        const std::size_t size = result.state.level_size();
        // One buffer serves all levels: each call of widen_cells below covers the cells from 0 to
        // size, so nothing of the level before is left in it.
        std::vector<double> widened(size);
        for (std::size_t t = 0; t < static_cast<std::size_t>(result.state.ntime); ++t) {
            read_level(result.state, t, result.level);
            // The byte order has to be put right before widening, which takes the cells as
            // numbers; bytes in the wrong order would be widened to wrong values.
            if (result.state.stored_at) {
                // As the file stores it: the compute turns it into the machine's order first.
                stored_to_machine_order(result.level.view(), result.level.bytes(), 0, size);
            }
            widen_cells(result.level.view(), static_cast<std::size_t>(result.state.nlon), invertlat,
                        widened, 0, size);
            // Level t ends up at t * size in field, so the expected values of a case can be
            // written as one list in the order of the file's levels.
            result.field.insert(result.field.end(), widened.begin(), widened.end());
        }
    } catch (const Stop& stop) {
        // Only a Stop becomes a result; another exception leaves load() and fails the test.
        result.stop = stop.message();
    }
    // Taken after the try block, so that the lines written before a stop are kept as well.
    result.lines = out.str();
    return result;
}

// 1.5 k - 3 for k = 0, 1, ...: distinct values exactly representable in every accepted type.
std::vector<double> ramp(std::size_t n) {
    std::vector<double> values(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Gives -3, -1.5, 0, 1.5 and so on. As no value comes twice, a cell read from the wrong
        // place shows up in a comparison.
        values[k] = 1.5 * static_cast<double>(k) - 3.0;
    }
    return values;
}

// The two literals join into one line with ten spaces before the first \"or\" of the second; they
// are part of the expected message.
const std::string layout_message = "Input files should have (lon) or (lon,lat) or (lon,time)"
                                   "          or (lon,lat,time) dimensions";

struct layout_case {
    const char* label;
    std::vector<dim_layout> dims;
    std::string time_var;
    std::vector<std::int32_t> grid_dims;
    // The values expected from the reader. In the table dimtime is 0 for (lon) alone, 2 where time
    // directly follows the longitude, and 3 where there is a latitude, even without a time
    // dimension.
    std::int32_t nlon, nlat, ntime, dimtime;
};

// With two dimensions the name of the outer one decides: time, time_counter and t are times, while
// another name, or another case such as Time, makes it a latitude. With three, the outer one is
// the time by position, whatever its name, unless the middle one has a time name and the outer one
// has a single element.
TEST(ReadInput, LoadsEveryAcceptedLayout) {
    const std::vector<layout_case> cases = {
        {"(lon)", {{"x", 4}}, "", {4}, 4, 1, 1, 0},
        {"(lon) on a grid of one row", {{"x", 4}}, "", {4, 1}, 4, 1, 1, 0},
        {"(lat, lon)", {{"y", 3}, {"x", 2}}, "", {2, 3}, 2, 3, 1, 3},
        {"(lat, lon) on a rank-3 grid of one layer",
         {{"y", 3}, {"x", 2}},
         "",
         {2, 3, 1},
         2,
         3,
         1,
         3},
        {"(time, lon)", {{"time", 2}, {"x", 3}}, "time", {3}, 3, 1, 2, 2},
        {"(time_counter, lon)", {{"time_counter", 2}, {"x", 3}}, "time_counter", {3}, 3, 1, 2, 2},
        {"(t, lon) as a record dimension", {{"t", NC_UNLIMITED}, {"x", 3}}, "t", {3}, 3, 1, 2, 2},
        {"(time, lon) on a grid of one row", {{"time", 2}, {"x", 3}}, "time", {3, 1}, 3, 1, 2, 2},
        {"(time, lat, lon)", {{"time", 2}, {"y", 2}, {"x", 3}}, "time", {3, 2}, 3, 2, 2, 3},
        {"(record, lat, lon): time by position",
         {{"record", 2}, {"y", 2}, {"x", 3}},
         "record",
         {3, 2},
         3,
         2,
         2,
         3},
        {"(Time, lon): a latitude, names are case-sensitive",
         {{"Time", 2}, {"x", 3}},
         "",
         {3, 2},
         3,
         2,
         1,
         3},
        {"(T, lon): a latitude", {{"T", 2}, {"x", 3}}, "", {3, 2}, 3, 2, 1, 3},
        {"(level, time, lon) with one level",
         {{"level", 1}, {"time", 2}, {"x", 3}},
         "time",
         {3},
         3,
         1,
         2,
         2},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        std::size_t count = 1;
        for (const dim_layout& d : c.dims) {
            // The record dimension is taken as two records long, to go with the two time values
            // below. (t, x) with x of 3 thus gets 6 values.
            count *= d.length == NC_UNLIMITED ? 2 : d.length;
        }
        const std::vector<double> time_values = {6.0, 12.0};
        write_input(dir / "in.nc",
                    {.dims = c.dims,
                     .values = ramp(count),
                     .time_var = c.time_var,
                     .time_values = c.time_var.empty() ? std::vector<double>{} : time_values});
        const loaded r = load(dir / "in.nc", source_grid(c.grid_dims));
        // The text after the assertion is evaluated only when it fails, which is when stop holds a
        // message, so reading it here is valid.
        ASSERT_FALSE(r.stop) << *r.stop;
        EXPECT_EQ(r.lines, "");
        EXPECT_TRUE(r.left_open);
        EXPECT_EQ(r.state.nlon, c.nlon);
        EXPECT_EQ(r.state.nlat, c.nlat);
        EXPECT_EQ(r.state.ntime, c.ntime);
        EXPECT_EQ(r.state.dimtime, c.dimtime);
        EXPECT_EQ(r.state.nvaratts, 2);
        EXPECT_EQ(r.state.nglobatts, 3);
        if (c.time_var.empty()) {
            // Without a time variable there is still one level, and it gets the time 1.0, with no
            // id and no attributes to copy.
            EXPECT_EQ(r.state.time_id, -1);
            EXPECT_EQ(r.state.natts, 0);
            EXPECT_EQ(r.state.time, std::vector<double>{1.0});
        } else {
            EXPECT_EQ(r.state.time_id, 1); // defined right after sst
            EXPECT_EQ(r.state.natts, 1);
            EXPECT_EQ(r.state.time, time_values);
        }
        EXPECT_EQ(r.state.var_id, 0);
        EXPECT_EQ(r.state.level_size(), static_cast<std::size_t>(c.nlon * c.nlat));
        // The rows are not reversed here, so the levels one after the other are the file's values
        // in their order.
        EXPECT_EQ(r.field, ramp(count));
    }
}

// Only the rows change places: the order within a row and the order of the levels stay. The rows
// (1,2), (3,4), (5,6) of a first level become (5,6), (3,4), (1,2), and the second level is
// reversed on its own. An odd number of rows leaves the middle one in place, an even number has no
// such row.
TEST(ReadInput, InvertlatReversesTheRowsOfEveryLevel) {
    struct invert_case {
        const char* label;
        std::vector<dim_layout> dims;
        nc_type type;
        std::vector<std::int32_t> grid_dims;
        std::vector<double> file_values;
        std::vector<double> expected;
    };
    const std::vector<invert_case> cases = {
        {"three rows, two levels",
         {{"record", 2}, {"y", 3}, {"x", 2}},
         NC_DOUBLE,
         {2, 3},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         {5, 6, 3, 4, 1, 2, 11, 12, 9, 10, 7, 8}},
        {"four rows of floats",
         {{"y", 4}, {"x", 2}},
         NC_FLOAT,
         {2, 4},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {7, 8, 5, 6, 3, 4, 1, 2}},
        {"three rows of integers", {{"y", 3}, {"x", 1}}, NC_INT, {1, 3}, {-1, 0, 1}, {1, 0, -1}},
        {"no latitude: one row, unchanged",
         {{"time", 2}, {"x", 3}},
         NC_DOUBLE,
         {3},
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}},
        {"a latitude of one row, unchanged",
         {{"y", 1}, {"x", 3}},
         NC_INT,
         {3},
         {1, 2, 3},
         {1, 2, 3}},
    };
    for (const invert_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        // Three dimensions make the first one the time even when it is called record, and the
        // reader then wants a variable of that name, so the file gets one.
        const bool with_time = c.dims.size() == 3 || c.dims[0].name == "time";
        write_input(dir / "in.nc",
                    {.dims = c.dims,
                     .type = c.type,
                     .values = c.file_values,
                     .time_var = with_time ? c.dims[0].name : "",
                     .time_values = with_time ? std::vector<double>{0, 1} : std::vector<double>{}});
        const loaded r = load(dir / "in.nc", source_grid(c.grid_dims), true);
        ASSERT_FALSE(r.stop) << *r.stop;
        EXPECT_EQ(r.field, c.expected);
    }
}

TEST(ReadInput, KeepsTheFieldAtItsStoredWidthWithExactValues) {
    temp_dir dir;
    const grid_description grid = source_grid({3});
    {
        nc_writer file(dir / "int.nc");
        file.dim("x", 3);
        file.var("sst", NC_INT, {"x"});
        // The smallest 32-bit integer is written as a difference, because 2147483648 does not fit
        // an int and so cannot simply be negated as one. Both ends of the range would be rounded
        // if the values went through float.
        file.put("sst", std::vector<int>{-2147483647 - 1, 2147483647, 7});
    }
    {
        nc_writer file(dir / "float.nc");
        file.dim("x", 3);
        file.var("sst", NC_FLOAT, {"x"});
        file.put("sst", std::vector<float>{0.1f, -3.25f, 1.0e30f});
    }
    {
        nc_writer file(dir / "double.nc");
        file.dim("x", 3);
        file.var("sst", NC_DOUBLE, {"x"});
        // The last value is the smallest positive double, which comes back only if nothing on the
        // way narrows it or flushes it to zero.
        file.put("sst", std::vector<double>{0.1, -1.0e300, 4.9406564584124654e-324});
    }

    const loaded ints = load(dir / "int.nc", grid);
    ASSERT_FALSE(ints.stop) << *ints.stop;
    // The field holds doubles whatever was stored, so the width can only be seen from the type of
    // vector that the level holds.
    EXPECT_TRUE(std::holds_alternative<std::vector<std::int32_t>>(ints.level.values));
    EXPECT_EQ(ints.field, (std::vector<double>{-2147483648.0, 2147483647.0, 7.0}));

    const loaded floats = load(dir / "float.nc", grid);
    ASSERT_FALSE(floats.stop) << *floats.stop;
    EXPECT_TRUE(std::holds_alternative<std::vector<float>>(floats.level.values));
    // The float nearest to 0.1 and to 1e30, widened exactly.
    EXPECT_EQ(floats.field, (std::vector<double>{0.100000001490116119384765625, -3.25,
                                                 1000000015047466219876688855040.0}));

    const loaded doubles = load(dir / "double.nc", grid);
    ASSERT_FALSE(doubles.stop) << *doubles.stop;
    EXPECT_TRUE(std::holds_alternative<std::vector<double>>(doubles.level.values));
    EXPECT_EQ(doubles.field, (std::vector<double>{0.1, -1.0e300, 4.9406564584124654e-324}));
}

TEST(ReadInput, ReadsTheTimeValuesByTheirStoredType) {
    struct time_case {
        nc_type type;
        std::vector<double> written;
        std::vector<double> expected;
    };
    const std::vector<time_case> cases = {
        {NC_INT, {0, 6, 12}, {0.0, 6.0, 12.0}},
        {NC_FLOAT, {0.1, 0.5, -2}, {0.100000001490116119384765625, 0.5, -2.0}},
        {NC_DOUBLE, {0.1, 1e-300, 3}, {0.1, 1e-300, 3.0}},
        {NC_SHORT, {-7, 0, 300}, {-7.0, 0.0, 300.0}},
        {NC_BYTE, {-128, 0, 127}, {-128.0, 0.0, 127.0}},
    };
    for (const time_case& c : cases) {
        SCOPED_TRACE(c.type);
        temp_dir dir;
        // The values are given as doubles and stored as c.type. With NC_FLOAT, 0.1 is therefore
        // stored as the nearest float, and the expected value is that float widened, not 0.1.
        write_input(dir / "in.nc", {.dims = {{"time", 3}, {"x", 2}},
                                    .values = ramp(6),
                                    .time_var = "time",
                                    .time_type = c.type,
                                    .time_values = c.written});
        const loaded r = load(dir / "in.nc", source_grid({2}));
        ASSERT_FALSE(r.stop) << *r.stop;
        EXPECT_EQ(r.state.time, c.expected);
    }
}

// A file of the variable sst over time (three levels) and x (two), with a time variable of
// 64-bit integers.
template <class T>
void write_64_bit_time(const std::filesystem::path& path, nc_type type, std::vector<T> time) {
    // 64-bit integers need the netCDF-4 format here. The values are written from a vector of T,
    // since a detour through double would round the very values that these tests are about.
    nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
    file.dim("time", time.size());
    file.dim("x", 2);
    file.var("sst", NC_DOUBLE, {"time", "x"});
    file.var("time", type, {"time"});
    file.put("sst", ramp(2 * time.size()));
    file.put("time", time);
}

TEST(ReadInput, TakesA64BitIntegerTimeWhenEveryValueIsADouble) {
    temp_dir dir;
    write_64_bit_time<long long>(dir / "signed.nc", NC_INT64,
                                 {6, 9007199254740992, -9223372036854775807 - 1});
    const loaded r = load(dir / "signed.nc", source_grid({2}));
    ASSERT_FALSE(r.stop) << *r.stop;
    // 2^53 and -2^63 are powers of two and so exact doubles, although most integers of that size
    // are not.
    EXPECT_EQ(r.state.time, (std::vector<double>{6.0, 0x1p53, -0x1p63}));

    write_64_bit_time<unsigned long long>(dir / "unsigned.nc", NC_UINT64,
                                          {0, 18446744073709549568ull, 1});
    const loaded u = load(dir / "unsigned.nc", source_grid({2}));
    ASSERT_FALSE(u.stop) << *u.stop;
    // Between 2^63 and 2^64 doubles are 2^11 apart, so 18446744073709549568, which is 2^64 - 2048,
    // is the largest unsigned 64-bit value that a double holds.
    EXPECT_EQ(u.state.time, (std::vector<double>{0.0, 0x1p64 - 0x1p11, 1.0}));
}

// From 2^53 on doubles are 2 apart, so 2^53 + 1 has none. The largest signed and unsigned values
// would round up to 2^63 and 2^64, just outside their own types. The message counts levels from 1:
// the value at index 1 is reported at level 2.
TEST(ReadInput, StopsAtTheFirst64BitTimeValueThatIsNoDouble) {
    struct case_ {
        const char* label;
        nc_type type;
        std::vector<long long> time;
        // A case fills either this or time, and its type tells which, because no single 64-bit
        // type holds the values of both.
        std::vector<unsigned long long> unsigned_time;
        std::string message;
    };
    const std::string end = ", which does not convert exactly to double. We stop";
    const std::vector<case_> cases{
        {"2^53 + 1",
         NC_INT64,
         {0, 9007199254740993, 1},
         {},
         "The time variable time holds the value 9007199254740993 at level 2" + end},
        {"the largest signed",
         NC_INT64,
         {9223372036854775807, 0, 1},
         {},
         "The time variable time holds the value 9223372036854775807 at level 1" + end},
        {"the largest unsigned",
         NC_UINT64,
         {},
         {0, 1, 18446744073709551615ull},
         "The time variable time holds the value 18446744073709551615 at level 3" + end},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        if (c.type == NC_INT64) {
            write_64_bit_time(dir / "in.nc", c.type, c.time);
        } else {
            write_64_bit_time(dir / "in.nc", c.type, c.unsigned_time);
        }
        const loaded r = load(dir / "in.nc", source_grid({2}));
        ASSERT_TRUE(r.stop);
        EXPECT_EQ(*r.stop, c.message);
    }
}

// Stores the values as a field of the given netCDF type and expects the level to be a vector of T,
// with the values unchanged after widening. T occurs in no parameter, so a call has to name it,
// and it must be the C++ type that matches type.
template <class T>
void expect_held_as(nc_type type, const std::vector<double>& values) {
    SCOPED_TRACE(::testing::Message() << "type " << type);
    temp_dir dir;
    write_input(dir / "in.nc", {.dims = {{"x", values.size()}},
                                .type = type,
                                .values = values,
                                .mode = NC_CLOBBER | NC_NETCDF4});
    const loaded r = load(dir / "in.nc", source_grid({static_cast<std::int32_t>(values.size())}));
    ASSERT_FALSE(r.stop) << *r.stop;
    EXPECT_TRUE(std::holds_alternative<std::vector<T>>(r.level.values));
    EXPECT_EQ(r.field, values);
}

// Each list has the smallest and the largest value of its type. Read with the wrong sign, 255
// would come back as -1 and 4294967295 as -1 too, and a type that is too narrow would lose the
// large values.
TEST(ReadInput, HoldsFieldsOf8And16BitIntegersAndUnsigned32BitOnesAtTheirWidth) {
    expect_held_as<std::int8_t>(NC_BYTE, {-128, 127, -3});
    expect_held_as<std::uint8_t>(NC_UBYTE, {0, 255, 3});
    expect_held_as<std::int16_t>(NC_SHORT, {-32768, 32767, 7});
    expect_held_as<std::uint16_t>(NC_USHORT, {0, 65535, 7});
    expect_held_as<std::uint32_t>(NC_UINT, {0, 4294967295.0, 7});
}

TEST(ReadInput, ATimeDimensionOfLengthZeroGivesNoLevels) {
    for (const bool invertlat : {false, true}) {
        SCOPED_TRACE(invertlat);
        temp_dir dir;
        // Nothing is written, so the record dimension has length 0. The time dimension is still
        // there: the times are empty, not the single 1.0 of a file without time, and the attribute
        // of the time variable is still counted.
        write_input(dir / "in.nc",
                    {.dims = {{"time", NC_UNLIMITED}, {"y", 2}, {"x", 3}}, .time_var = "time"});
        const loaded r = load(dir / "in.nc", source_grid({3, 2}), invertlat);
        ASSERT_FALSE(r.stop) << *r.stop;
        EXPECT_EQ(r.state.ntime, 0);
        EXPECT_TRUE(r.state.time.empty());
        // The size of a level comes from its 2 rows and 3 columns and does not depend on how many
        // levels there are.
        EXPECT_EQ(r.state.level_size(), 6u);
        EXPECT_TRUE(r.field.empty());
        EXPECT_EQ(r.state.natts, 1);
    }
}

// Flips one bit of the first stored copy of value in the file, so that a variable written with
// a checksum no longer reads back.
void corrupt(const std::filesystem::path& path, double value) {
    std::string bytes = testing::read_text(path);
    char pattern[sizeof value];
    // The search is for the eight bytes of the double as this machine holds it, so the value has
    // to be stored as an uncompressed double in the same byte order.
    std::memcpy(pattern, &value, sizeof value);
    const std::size_t at = bytes.find(std::string(pattern, sizeof pattern));
    // Without a match the test fails here, and the function returns before it writes anything.
    ASSERT_NE(at, std::string::npos);
    // One flipped bit keeps the length and the structure of the file, so that it still opens and
    // only the checksum of the data disagrees.
    bytes[at] ^= 1;
    testing::write_text(path, bytes);
}

// A netCDF-4 file with the given field and time variable, each written with a checksum so that
// corrupt() can make it unreadable.
void write_checksummed(const std::filesystem::path& path, nc_type field_type) {
    nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
    file.dim("time", 2);
    file.dim("x", 3);
    const int field = file.var("sst", field_type, {"time", "x"});
    const int time = file.var("time", NC_DOUBLE, {"time"});
    // A chunk per level, so that a corrupt level leaves the others readable.
    const std::size_t level_chunk[2] = {1, 3};
    // Chunks and checksums have to be set after the variable is defined and before its data are
    // written, as they decide how the data are stored.
    ASSERT_EQ(nc_def_var_chunking(file.id(), field, NC_CHUNKED, level_chunk), NC_NOERR);
    ASSERT_EQ(nc_def_var_fletcher32(file.id(), field, NC_FLETCHER32), NC_NOERR);
    ASSERT_EQ(nc_def_var_fletcher32(file.id(), time, NC_FLETCHER32), NC_NOERR);
    file.put("sst", std::vector<double>{1, 2, 3, 4, 5, 6});
    // 1234.5 does not occur in the field, so corrupt() with this value hits the time variable and
    // leaves the field as it is.
    file.put("time", std::vector<double>{1234.5, 1234.5});
}

struct stop_case {
    const char* label;
    std::function<void(const std::filesystem::path&)> write; // nothing written when empty
    std::vector<std::int32_t> grid_dims;
    // May contain {in} as well; the test fills in the path in both texts.
    std::string lines;
    std::string message; // "{in}" stands for the path of the input file
};

// Leaves out the values, since the cases built from it are expected to stop before a value of the
// field is read.
input_layout layout(std::vector<dim_layout> dims, nc_type type = NC_DOUBLE,
                    std::string time_var = "", nc_type time_type = NC_DOUBLE) {
    return {.dims = std::move(dims),
            .type = type,
            .time_var = std::move(time_var),
            .time_type = time_type};
}

std::function<void(const std::filesystem::path&)> writes(input_layout s) {
    // The layout is captured by copy, because the function is called from the table long after the
    // parameter s is gone.
    return [s](const std::filesystem::path& path) { write_input(path, s); };
}

// Several files are wrong in more than one way, and the expected message shows which check comes
// first. With 3 rows and 5 columns of text against the grid {4, 2}, the longitudes, the latitudes
// and the type are all wrong, and the stop names the longitudes. A change to the order of the
// checks therefore fails here even when each check still works.
TEST(ReadInput, StopsAtTheFirstFailedCheckWithItsLines) {
    const std::vector<stop_case> cases = {
        {"no input file", {}, {4}, "", " Cannot open the input file {in}\n" + netcdf_line(ENOENT)},
        {"no such variable",
         [](const std::filesystem::path& path) {
             nc_writer file(path);
             file.dim("x", 4);
             file.var("other", NC_DOUBLE, {"x"});
         },
         {4},
         " The input file {in} holds the variable other\n",
         " Cannot find the variable sst of the input file {in}\n" + netcdf_line(NC_ENOTVAR)},
        {"a scalar variable",
         writes(layout({})),
         {4},
         " The variable sst of the input file {in} has no dimensions\n",
         layout_message},
        {"four dimensions, before the longitude check",
         writes(layout({{"a", 1}, {"b", 1}, {"c", 1}, {"x", 5}})),
         {4},
         " The variable sst of the input file {in} has the dimensions (a, b, c, x)\n",
         layout_message},
        {"longitudes, before latitudes and the type",
         writes(layout({{"y", 3}, {"x", 5}}, NC_CHAR)),
         {4, 2},
         "  Input file : 5 longitudes\n  Weight file : 4 longitudes\n",
         " Inconsistent number of longitudes. We stop "},
        {"latitudes, before the type",
         writes(layout({{"y", 3}, {"x", 4}}, NC_CHAR)),
         {4, 2},
         "  Input file : 3 latitudes\n  Weight file : 2 latitudes\n",
         " Inconsistent number of latitudes. We stop "},
        {"a case-insensitive time name is a latitude",
         writes(layout({{"TIME", 2}, {"x", 4}}, NC_DOUBLE, "TIME")),
         {4},
         "  Input file : 2 latitudes\n  Weight file : 1 latitudes\n",
         " Inconsistent number of latitudes. We stop "},
        {"no latitude dimension against a grid of three rows",
         writes(layout({{"x", 4}})),
         {4, 3},
         "  Input file : 1 latitudes\n  Weight file : 3 latitudes\n",
         " Inconsistent number of latitudes. We stop "},
        {"a time dimension against a grid of three rows",
         writes(layout({{"time", 2}, {"x", 4}}, NC_DOUBLE, "time")),
         {4, 3},
         "  Input file : 1 latitudes\n  Weight file : 3 latitudes\n",
         " Inconsistent number of latitudes. We stop "},
        {"a level smaller than a rank-3 source grid",
         writes(layout({{"y", 3}, {"x", 2}})),
         {2, 3, 2},
         "  Input file : 6 source cells\n  Weight file : 12 source cells\n",
         " Inconsistent number of source cells. We stop "},
        {"a time name at position 2 with two elements at position 3",
         writes(layout({{"level", 2}, {"time", 2}, {"x", 4}}, NC_DOUBLE, "time")),
         {4},
         " The variable sst of the input file {in} has the dimensions (level, time, x)\n",
         layout_message},
        {"no time variable, before the field's type",
         writes(layout({{"time", 2}, {"x", 4}}, NC_CHAR)),
         {4},
         "",
         " Cannot find the variable time of the input file {in}\n" + netcdf_line(NC_ENOTVAR)},
        {"a time variable of two dimensions",
         [](const std::filesystem::path& path) {
             nc_writer file(path);
             file.dim("time", 2);
             file.dim("x", 3);
             file.var("sst", NC_DOUBLE, {"time", "x"});
             // Two times by three columns make 6 values, while there are only 2 levels to give
             // them to.
             file.var("time", NC_DOUBLE, {"time", "x"});
         },
         {3},
         "",
         "The time variable time holds 6 values for 2 time levels. We stop"},
        {"a time variable of text",
         writes(layout({{"time", 2}, {"x", 4}}, NC_DOUBLE, "time", NC_CHAR)),
         {4},
         "",
         "Problem with input data type"},
        {"an unreadable time variable, before the field's type",
         [](const std::filesystem::path& path) {
             // A 64-bit integer field would be refused for its type, so the reading error expected
             // here shows that the time is read before that check.
             write_checksummed(path, NC_INT64);
             corrupt(path, 1234.5);
         },
         {3},
         "",
         "Problem reading input data"},
        {"a dimension too long for the counts",
         writes({.dims = {{"x", 3000000000}}, .mode = NC_CLOBBER | NC_NETCDF4}),
         {4},
         "",
         "The dimension x of the input file has 3000000000 elements, more than 2147483647. We "
         "stop"},
        {"a time variable with more values than can be counted",
         [](const std::filesystem::path& path) {
             nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
             file.dim("time", 2);
             file.dim("x", 3);
             // The time variable gets 2^33 * 2^33 * 2 = 2^67 values, a product that would wrap
             // round to 0 in 64 bits. Nothing is written to it, so the file stays small.
             file.dim("big", std::size_t{1} << 33);
             file.var("sst", NC_DOUBLE, {"time", "x"});
             file.var("time", NC_DOUBLE, {"big", "big", "time"});
         },
         {3},
         "",
         "Too many values in the time variable time. We stop"},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        // An empty function converts to false; that case leaves the directory without an input
        // file.
        if (c.write) {
            c.write(dir / "in.nc");
        }
        const loaded r = load(dir / "in.nc", source_grid(c.grid_dims));
        ASSERT_TRUE(r.stop);
        // Messages name the input file, written {in} in the table.
        const auto named = [&](std::string text) {
            // Replaces the first {in} only, which is enough as no text in the table has two.
            if (const std::size_t at = text.find("{in}"); at != std::string::npos) {
                text.replace(at, 4, (dir / "in.nc").string());
            }
            return text;
        };
        EXPECT_EQ(r.lines, named(c.lines));
        EXPECT_EQ(*r.stop, named(c.message));
    }
}

TEST(ReadInput, AnUnreadableLevelStopsWhenItIsReadNamingTheLevelAndTheFile) {
    temp_dir dir;
    const std::string path = (dir / "in.nc").string();
    write_checksummed(path, NC_DOUBLE);
    corrupt(path, 5.0); // in the second level
    std::ostringstream out;
    // The damaged level does not matter yet: this call succeeds and writes no line, because the
    // values of the field are read only by read_level.
    const input_field input = read_input(path, "sst", false, source_grid({3}), out);
    EXPECT_EQ(out.str(), "");
    source_level level = allocate_level(input);
    // The first level lies in a chunk of its own with its own checksum, so it reads correctly in
    // spite of the damage to the second.
    read_level(input, 0, level);
    EXPECT_EQ(std::get<std::vector<double>>(level.values), (std::vector<double>{1, 2, 3}));
    try {
        read_level(input, 1, level);
        ADD_FAILURE() << "the corrupt level was read";
    } catch (const Stop& stop) {
        // Index 1 is reported as level 2, since the message counts from 1.
        EXPECT_EQ(stop.message(), "Problem reading input data at level 2 of " + path);
    }
}

TEST(ReadInput, RefusesEveryOtherStoredTypeOfTheFieldOrTheTime) {
    // Text, and for the field 64-bit integers, which not every value of widens exactly.
    for (const nc_type type : {NC_CHAR, NC_INT64, NC_UINT64}) {
        for (const bool in_time : {false, true}) {
            // For the time, 64-bit integers are a valid type as long as the values are exact
            // doubles, so only text is left to refuse.
            if (in_time && type != NC_CHAR) {
                continue;
            }
            SCOPED_TRACE(::testing::Message() << "type " << type << (in_time ? " of time" : ""));
            temp_dir dir;
            // The other variable is a double each time, so the type under test is the only reason
            // to stop.
            write_input(dir / "in.nc", {.dims = {{"time", 2}, {"x", 3}},
                                        .type = in_time ? NC_DOUBLE : type,
                                        .time_var = "time",
                                        .time_type = in_time ? type : NC_DOUBLE,
                                        .mode = NC_CLOBBER | NC_NETCDF4});
            const loaded r = load(dir / "in.nc", source_grid({3}));
            ASSERT_TRUE(r.stop);
            EXPECT_EQ(*r.stop, "Problem with input data type");
            EXPECT_EQ(r.lines, "");
        }
    }
}

// A level of 2^14 by 2^14 doubles takes 2^28 * 8 = 2^31 bytes, twice the 2^30 bytes of address
// space that the process is allowed, so the allocation has to fail on a machine of any size.
TEST(ReadInputDeathTest, AFieldLargerThanMemoryStopsNamingTheVariableAndItsSize) {
    if (const auto reason = testing::allocation_failure_untestable()) {
        GTEST_SKIP() << *reason;
    }
    temp_dir dir;
    // 2^28 doubles, 2 GiB, of which the file holds none: the values are never written.
    write_input(dir / "in.nc",
                {.dims = {{"y", 1 << 14}, {"x", 1 << 14}}, .mode = NC_CLOBBER | NC_NETCDF4});
    const grid_description grid = source_grid({1 << 14, 1 << 14});
    // Runs in the child process of the death test, so the lowered limit ends with the child and
    // does not reach the tests that follow.
    const auto load_in_one_gib = [&] {
        const rlimit limit{std::size_t{1} << 30, std::size_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
        const loaded r = load(dir / "in.nc", grid);
        // The message goes to the error stream because that is what EXPECT_EXIT matches. The exit
        // code tells a stop, 1, from a level that was allocated after all, 0.
        std::cerr << (r.stop ? *r.stop : "no stop");
        std::_Exit(r.stop ? 1 : 0);
    };
    // The anchors at both ends allow no other output of the child before or after the message.
    EXPECT_EXIT(load_in_one_gib(), ::testing::ExitedWithCode(1),
                "^Cannot allocate a level of the variable sst: 268435456 elements do not fit in "
                "memory$");
}

struct widen_case {
    const char* label;
    bool invertlat;
    // A half-open range that counts cells in the order of the target, after rows and columns have
    // been rearranged, not in the order of the file.
    std::size_t first, end;
    std::vector<double> expected; // -1 where the target is left as it was
    std::size_t column_shift = 0;
};

// A level of three rows of two values, widened over a range of cells, which may start and end
// inside a row.
template <class T>
void expect_cells_widened_exactly(const std::vector<T>& stored,
                                  const std::vector<double>& as_double) {
    const source_level level{stored};
    const std::vector<double>& v = as_double;
    const std::vector<widen_case> cases = {
        {"all cells", false, 0, 6, v},
        {"all cells, rows reversed", true, 0, 6, {v[4], v[5], v[2], v[3], v[0], v[1]}},
        {"within rows", false, 1, 4, {-1, v[1], v[2], v[3], -1, -1}},
        {"within rows, rows reversed", true, 1, 5, {-1, v[5], v[2], v[3], v[0], -1}},
        {"no cell", true, 3, 3, {-1, -1, -1, -1, -1, -1}},
        {"all cells, columns shifted", false, 0, 6, {v[1], v[0], v[3], v[2], v[5], v[4]}, 1},
        {"within rows, rows reversed, columns shifted",
         true,
         1,
         4,
         {-1, v[4], v[3], v[2], -1, -1},
         1},
    };
    for (const widen_case& c : cases) {
        SCOPED_TRACE(c.label);
        // None of the stored values is -1, so a cell that still has it was not written, and one
        // outside the range that lost it was.
        std::vector<double> target(6, -1.0);
        // The empty argument stands where a mask can be given, so no cell is masked here. With two
        // columns, a shift of 1 swaps the two values of a row.
        widen_cells(level.view(), 2, c.invertlat, target, c.first, c.end, {}, c.column_shift);
        EXPECT_EQ(target, c.expected);
    }
}

TEST(SourceLevel, WidensACellRangeExactlyInTheRunsRowOrder) {
    // 16777217 is 2^24 + 1, which a double holds and a float does not, so an integer widened by
    // way of float would come back as 16777216.
    expect_cells_widened_exactly<std::int32_t>({16777217, -2147483647 - 1, 3, 4, 5, 6},
                                               {16777217.0, -2147483648.0, 3, 4, 5, 6});
    // The floats nearest to 0.1 and to 2^24 + 1, widened exactly.
    expect_cells_widened_exactly<float>({0.1f, 16777217.0f, 3, 4, 5, 6},
                                        {0.100000001490116119384765625, 16777216.0, 3, 4, 5, 6});
    expect_cells_widened_exactly<double>({0.1, -1.0e300, 3, 4, 5, 4.9406564584124654e-324},
                                         {0.1, -1.0e300, 3, 4, 5, 4.9406564584124654e-324});
}

// Rows of three columns stored from grid column 2 on: grid column i holds stored column
// (i + 1) mod 3, the row split where the stored row starts; a masked stored cell lands where
// its column goes.
TEST(SourceLevel, ShiftedColumnsAreTurnedRoundToTheGridsFirst) {
    const source_level level{std::vector<std::int16_t>{0, 1, 2, 3, 4, 5}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> target(6, -1.0);
    // The stored row (0, 1, 2) turns into (1, 2, 0) and (3, 4, 5) into (4, 5, 3). The range from 1
    // to 5 leaves out the first and the last cell, so 2, 0, 4, 5 are written.
    widen_cells(level.view(), 3, false, target, 1, 5, {}, 2);
    EXPECT_EQ(target, (std::vector<double>{-1, 2, 0, 4, 5, -1}));
    const std::array<bool, 6> masked{false, false, false, true, false, false};
    // The mask is indexed by stored cell: cell 3 is the first of the second stored row. Reversing
    // puts that row first and the shift moves its first column to the end, so the NaN lands in
    // target cell 2.
    widen_cells(level.view(), 3, true, target, 0, 6, masked, 2);
    // Compared by bits, because a NaN is not equal to itself and == would fail on the masked cell.
    EXPECT_TRUE(testing::same_bits(target, {4, 5, nan, 1, 2, 0}));
}

// The argument says whether the rows are to be reversed. A double level with reversed rows still
// has to be rearranged, and a level of another type has to be widened, so neither can stand in for
// the widened field.
TEST(SourceLevel, OnlyADoubleLevelInTheFilesRowOrderIsUsedAsItIs) {
    EXPECT_TRUE(source_level{std::vector<double>{1.0}}.usable_as_is(false));
    EXPECT_FALSE(source_level{std::vector<double>{1.0}}.usable_as_is(true));
    EXPECT_FALSE(source_level{std::vector<float>{1.0f}}.usable_as_is(false));
    EXPECT_FALSE(source_level{std::vector<std::int32_t>{1}}.usable_as_is(false));
}

} // namespace
} // namespace korva
