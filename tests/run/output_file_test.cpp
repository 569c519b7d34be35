/*
 * Checks the definition and writing of the output netCDF file on small grids and input files made
 * on the spot. Where the output is accepted, a test writes an input file, opens it as an
 * input_field, makes the weights in memory, defines the output, closes it and reads it back with
 * nc_reader; some stage and write levels before closing. The input has to be open during the
 * definition, because its attributes are copied from it. The other tests expect a Stop and check
 * its message, what is left on disk, or that a short level is refused.
 */
#include "file_watch.hpp"
#include "output_file.hpp"
#include "stop.hpp"

#include "angles.hpp"
#include "message_lines.hpp"
#include "nc_ok.hpp"
#include "nc_reader.hpp"
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <utility>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::bits;
using testing::nc_ok;
using testing::nc_reader;
using testing::nc_writer;
using testing::output_degrees;
using testing::same_bits;
using testing::temp_dir;

// Opens the input file read-only and sets the ids and attribute counts as the input reader
// leaves them; time_var is empty when the variable has no time dimension.
input_field open_input(const fs::path& path, const std::string& var, const std::string& time_var) {
    input_field input;
    input.file = netcdf_file::open(path.string());
    const int ncid = input.file.id();
    nc_ok(nc_inq_varid(ncid, var.c_str(), &input.var_id), "nc_inq_varid " + var);
    nc_ok(nc_inq_varnatts(ncid, input.var_id, &input.nvaratts), "nc_inq_varnatts " + var);
    // The value -1 marks an input without a time variable; natts is then left as constructed, so
    // it must not be relied on.
    input.time_id = -1;
    if (!time_var.empty()) {
        nc_ok(nc_inq_varid(ncid, time_var.c_str(), &input.time_id), "nc_inq_varid " + time_var);
        nc_ok(nc_inq_varnatts(ncid, input.time_id, &input.natts), "nc_inq_varnatts " + time_var);
    }
    nc_ok(nc_inq_natts(ncid, &input.nglobatts), "nc_inq_natts");
    return input;
}

// Writes an input file of one variable var over a dimension lon of nlon values, without
// attributes, and opens it as above.
input_field one_row_input(const fs::path& path, const std::string& var, std::size_t nlon) {
    {
        // The block ends the writer's life before the file is opened again for reading.
        nc_writer w(path);
        w.dim("lon", nlon);
        w.var(var, NC_DOUBLE, {"lon"});
    }
    return open_input(path, var, "");
}

output_file define(const output_request& request, const weights_file& weights,
                   const input_field& input, std::ostream& out) {
    return define_output(request, weights, input, out);
}

// Writes the record of level as a run does: its values staged in parts shares, the last
// first, as the threads that share a level may, then the record written.
void write_level(output_file& file, std::size_t level, double time, const weights_file& weights,
                 const std::vector<double>& source, const std::vector<double>& field,
                 unsigned parts = 1) {
    // The test compares before it decrements, so parts = 3 stages shares 2, 1 and 0, and the
    // unsigned counter does not wrap inside the body.
    for (unsigned part = parts; part-- > 0;) {
        stage_record(file, level, weights.source, source, weights.destination, field,
                     {part, parts});
    }
    // This has to wait until every share is staged, since the record is made of the staged values.
    write_record(file, level, time);
}

// True while the netCDF id ncid names an open file.
bool is_open(int ncid) {
    int natts = 0;
    // Counting the global attributes changes nothing in the file, and the library answers a closed
    // id with an error status.
    return nc_inq_natts(ncid, &natts) == NC_NOERR;
}

// An empty list gives 1, so a grid of rank 0 counts as one cell. An extent of 0 makes the whole
// product 0, and make_weights then adds no centres.
std::int32_t product(const std::vector<std::int32_t>& dims) {
    std::int32_t size = 1;
    for (std::int32_t d : dims) {
        size *= d;
    }
    return size;
}

// Source and destination grids with the given extents; the destination centres are radians
// that do not convert to round numbers of degrees.
weights_file make_weights(const std::vector<std::int32_t>& source,
                          const std::vector<std::int32_t>& dest) {
    // Only the ranks, extents, sizes and destination centres are filled in. The links and the
    // source centres stay as constructed, so these weights serve for the layout and the writing of
    // a file, not for remapping.
    weights_file weights;
    weights.source.rank = static_cast<std::int32_t>(source.size());
    weights.source.dims = source;
    weights.source.size = product(source);
    grid_description& destination = weights.destination;
    destination.rank = static_cast<std::int32_t>(dest.size());
    destination.dims = dest;
    destination.size = product(dest);
    for (std::int32_t c = 0; c < destination.size; ++c) {
        // The largest destination here has 12 cells, so the latitude ends at -1.4 + 11 *
        // 0.2345678901 = 1.18 radians, still short of the pole. A grid of 13 cells or more would
        // stay below pi / 2 only up to cell 12.
        destination.center_lat.push_back(-1.4 + 0.2345678901 * c);
        destination.center_lon.push_back(0.3 + 0.987654321 * c);
    }
    return weights;
}

// Gives first, first + 1 and so on, all different, so that a value written to the wrong cell shows
// up. For example, sequence(3, 1.5) is 1.5, 2.5, 3.5, and n = 0 gives an empty vector.
std::vector<double> sequence(std::size_t n, double first) {
    std::vector<double> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = first + static_cast<double>(i);
    }
    return values;
}

// Time is the slowest dimension of the file, so reading a variable whole gives all of level 0 and
// then all of level 1; a holds the earlier level.
std::vector<double> concat(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Builds an attribute's description in the form that nc_reader gives, so that whole lists compare
// as strings, order included. For example, att("units", NC_CHAR, 7) gives "units type 2 length 7".
std::string att(const std::string& name, nc_type type, std::size_t length) {
    return name + " type " + std::to_string(type) + " length " + std::to_string(length);
}

// Gives a braced list the vector type that nc_reader's dims() is compared with. The call's
// parentheses also keep the commas of the list from splitting the arguments of EXPECT_EQ, which is
// a macro.
std::vector<std::pair<std::string, std::size_t>>
dims(std::initializer_list<std::pair<std::string, std::size_t>> list) {
    return list;
}

// The expected degrees come from output_degrees and are compared bit by bit, so a conversion that
// rounds differently in the last place fails even though the numbers would print alike.
void expect_coordinates(const nc_reader& file, const weights_file& weights) {
    std::vector<double> lat, lon;
    for (std::int32_t c = 0; c < weights.destination.size; ++c) {
        lat.push_back(output_degrees(weights.destination.center_lat[c]));
        lon.push_back(output_degrees(weights.destination.center_lon[c]));
    }
    EXPECT_TRUE(same_bits(file.values("latitude"), lat)) << "latitude";
    EXPECT_TRUE(same_bits(file.values("longitude"), lon)) << "longitude";
}

// An input file with a time axis stored as integers, a float variable with fill and missing
// values of its own, and global attributes among which a title.
void write_full_input(const fs::path& path) {
    nc_writer w(path);
    w.dim("time", NC_UNLIMITED);
    w.dim("lat", 2);
    w.dim("lon", 3);
    w.var("time", NC_INT, {"time"});
    w.text_att("time", "units", "hours since 2000-01-01");
    w.int_att("time", "_FillValue", {-999});
    w.text_att("time", "calendar", "gregorian");
    const int sst = w.var("sst", NC_FLOAT, {"time", "lat", "lon"});
    // The library accepts _FillValue only in the variable's own type, so it is written as a float
    // here. The missing_value below has no such rule and is stored as a double on the same
    // variable.
    const float fill = -1.0e30f;
    nc_ok(nc_put_att_float(w.id(), sst, "_FillValue", NC_FLOAT, 1, &fill), "nc_put_att_float");
    w.text_att("sst", "units", "K");
    w.double_att("sst", "missing_value", {-1.0e30});
    w.double_att("sst", "Missing_value", {7.0});
    w.text_att("sst", "long_name", "sea surface temperature");
    w.global_text_att("Conventions", "CF-1.6");
    w.global_text_att("title", "Sea surface temperature");
    w.global_text_att("history", "written by hand");
    // Only time gets values, which also gives the unlimited dimension its two records. The sst
    // data is left unwritten, because the tests pass their own levels to the output.
    w.put("time", std::vector<int>{0, 6});
    w.close();
}

TEST(OutputFile, DefinesTheLayoutCopiesTheAttributesAndWritesEachLevel) {
    temp_dir dir;
    write_full_input(dir / "in.nc");
    input_field input = open_input(dir / "in.nc", "sst", "time");
    const weights_file weights = make_weights({3, 2}, {4, 3});
    // The fixture tells the two-operation conversion apart from one by a single factor.
    bool differs = false;
    for (double c : weights.destination.center_lat) {
        differs = differs || output_degrees(c) != c * (180.0 / testing::pi);
    }
    ASSERT_TRUE(differs);

    // The title given here must give way to the input's own title further down. The member set to
    // true goes with the line expected on out; the layout test sets it to false and expects none.
    const output_request request{(dir / "out.nc").string(), "sst", "Weights from A to B", true, {}};
    std::ostringstream out;
    output_file file = define(request, weights, input, out);
    EXPECT_EQ(out.str(), " output file defined\n");
    // The input file stays open for the levels.
    EXPECT_TRUE(is_open(input.file.id()));
    // The four ranges do not overlap: 100 to 111, 200 to 211, -10 to -5 and -20 to -15. A swap of
    // levels or of the two variables therefore cannot pass unnoticed.
    const std::vector<double> field0 = sequence(12, 100.0), field1 = sequence(12, 200.0);
    const std::vector<double> source0 = sequence(6, -10.0), source1 = sequence(6, -20.0);
    write_level(file, 0, 0.0, weights, source0, field0);
    write_level(file, 1, 6.0, weights, source1, field1);
    // The file is closed before nc_reader opens it, so that everything written has reached the
    // disk.
    close_output(file);

    nc_reader result(dir / "out.nc");
    // The grids list their extents fastest first, so {4, 3} becomes x = 4 and y = 3, while netCDF
    // names dimensions slowest first, as in (time,y,x). The length of time is the number of levels
    // written.
    EXPECT_EQ(result.dims(), dims({{"x", 4}, {"y", 3}, {"inx", 3}, {"iny", 2}, {"time", 2}}));
    EXPECT_EQ(result.unlimited_dim(), "time");
    const std::string d = " type " + std::to_string(NC_DOUBLE) + " ";
    EXPECT_EQ(result.vars(),
              (std::vector<std::string>{"time" + d + "(time)", "latitude" + d + "(y,x)",
                                        "longitude" + d + "(y,x)", "input" + d + "(time,iny,inx)",
                                        "sst" + d + "(time,y,x)"}));

    // Time: every attribute copied in order, the integer _FillValue as a double.
    EXPECT_EQ(result.atts("time"),
              (std::vector<std::string>{att("units", NC_CHAR, 22), att("_FillValue", NC_DOUBLE, 1),
                                        att("calendar", NC_CHAR, 9)}));
    EXPECT_EQ(result.double_att("time", "_FillValue"), -999.0);
    EXPECT_EQ(result.text_att("time", "units"), "hours since 2000-01-01");

    for (const char* coordinate : {"latitude", "longitude"}) {
        EXPECT_EQ(result.atts(coordinate), std::vector<std::string>{att("units", NC_CHAR, 7)});
        EXPECT_EQ(result.text_att(coordinate, "units"), "degrees");
    }
    EXPECT_EQ(result.atts("input"), std::vector<std::string>{att("missing_value", NC_DOUBLE, 1)});
    EXPECT_EQ(bits(result.double_att("input", "missing_value")), bits(testing::missing));

    // The data variable: our missing_value first, the input's fill and missing values dropped,
    // a name differing from them only in case kept.
    EXPECT_EQ(result.atts("sst"), (std::vector<std::string>{att("missing_value", NC_DOUBLE, 1),
                                                            att("units", NC_CHAR, 1),
                                                            att("Missing_value", NC_DOUBLE, 1),
                                                            att("long_name", NC_CHAR, 23)}));
    EXPECT_EQ(bits(result.double_att("sst", "missing_value")), bits(testing::missing));

    // The input's title replaces the weights file's; the other globals follow in order.
    EXPECT_EQ(result.atts(""),
              (std::vector<std::string>{att("title", NC_CHAR, 23), att("Conventions", NC_CHAR, 6),
                                        att("history", NC_CHAR, 15)}));
    EXPECT_EQ(result.text_att("", "title"), "Sea surface temperature");

    expect_coordinates(result, weights);
    EXPECT_TRUE(same_bits(result.values("time"), {0.0, 6.0})) << "time";
    EXPECT_TRUE(same_bits(result.values("sst"), concat(field0, field1))) << "sst";
    EXPECT_TRUE(same_bits(result.values("input"), concat(source0, source1))) << "input";
}

// One pair of grids and the layout it must lead to: source and dest are the extents handed to
// make_weights, while dims and input_dims are what the finished file has to report.
struct layout_case {
    const char* label;
    std::vector<std::int32_t> source, dest;
    std::vector<std::pair<std::string, std::size_t>> dims;
    std::string input_dims;
};

// The two grids are treated differently when they have one dimension. The destination still gets a
// y of length 1, so the data variable keeps its three dimensions; the source gets no iny, and
// input has one dimension fewer.
TEST(OutputFile, FollowsTheRanksOfBothGrids) {
    const std::vector<layout_case> cases = {
        {"two-dimensional grids",
         {3, 2},
         {4, 3},
         dims({{"x", 4}, {"y", 3}, {"inx", 3}, {"iny", 2}, {"time", 2}}),
         "(time,iny,inx)"},
        {"one-dimensional source grid",
         {5},
         {4, 3},
         dims({{"x", 4}, {"y", 3}, {"inx", 5}, {"time", 2}}),
         "(time,inx)"},
        {"one-dimensional destination grid",
         {3, 2},
         {6},
         dims({{"x", 6}, {"y", 1}, {"inx", 3}, {"iny", 2}, {"time", 2}}),
         "(time,iny,inx)"},
        {"both one-dimensional",
         {7},
         {5},
         dims({{"x", 5}, {"y", 1}, {"inx", 7}, {"time", 2}}),
         "(time,inx)"},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        {
            nc_writer w(dir / "in.nc");
            // The input variable has only the first source extent, 3 values for the grid {3, 2} of
            // 6 cells. That is enough, because the layout of the output follows the grids in the
            // weights.
            w.dim("lon", static_cast<std::size_t>(c.source[0]));
            w.var("v", NC_DOUBLE, {"lon"});
            w.global_text_att("history", "h");
        }
        input_field input = open_input(dir / "in.nc", "v", "");
        const weights_file weights = make_weights(c.source, c.dest);
        // The title ends in three blanks, which must be dropped: 15 characters go in and 12 are
        // expected in the file.
        const output_request request{(dir / "out.nc").string(), "v", "Bilinear map   ", false, {}};
        std::ostringstream out;
        output_file file = define(request, weights, input, out);
        EXPECT_EQ(out.str(), "");

        const auto dest_size = static_cast<std::size_t>(weights.destination.size);
        const auto source_size = static_cast<std::size_t>(weights.source.size);
        const std::vector<double> field0 = sequence(dest_size, 1.5),
                                  field1 = sequence(dest_size, 50.5);
        const std::vector<double> source0 = sequence(source_size, -3.0),
                                  source1 = sequence(source_size, -30.0);
        // Each level is staged in three shares. Grids of 5 or 7 cells do not divide evenly by
        // three, so shares of unequal length have to fit together without a gap.
        for (std::size_t level : {0u, 1u}) {
            write_level(file, level, 1.0 + static_cast<double>(level), weights,
                        level == 0 ? source0 : source1, level == 0 ? field0 : field1, 3);
        }
        close_output(file);

        nc_reader result(dir / "out.nc");
        EXPECT_EQ(result.dims(), c.dims);
        const std::string d = " type " + std::to_string(NC_DOUBLE) + " ";
        EXPECT_EQ(result.vars(),
                  (std::vector<std::string>{"time" + d + "(time)", "latitude" + d + "(y,x)",
                                            "longitude" + d + "(y,x)", "input" + d + c.input_dims,
                                            "v" + d + "(time,y,x)"}));
        // No time variable in the input: no attributes on time.
        EXPECT_EQ(result.atts("time"), std::vector<std::string>{});
        EXPECT_EQ(result.atts("v"), std::vector<std::string>{att("missing_value", NC_DOUBLE, 1)});
        // The weights file's title up to its last non-blank character, then the input's globals.
        EXPECT_EQ(result.atts(""), (std::vector<std::string>{att("title", NC_CHAR, 12),
                                                             att("history", NC_CHAR, 1)}));
        EXPECT_EQ(result.text_att("", "title"), "Bilinear map");
        expect_coordinates(result, weights);
        EXPECT_TRUE(same_bits(result.values("time"), {1.0, 2.0})) << "time";
        EXPECT_TRUE(same_bits(result.values("v"), concat(field0, field1))) << "v";
        EXPECT_TRUE(same_bits(result.values("input"), concat(source0, source1))) << "input";
    }
}

// The rank is 2 but the second extent is 0, so iny is left out instead of being defined. To netCDF
// a length of 0 means an unlimited dimension, which would be a different layout.
TEST(OutputFile, ASourceGridWithoutRowsGetsNoIny) {
    temp_dir dir;
    input_field input = one_row_input(dir / "in.nc", "v", 3);
    std::ostringstream out;
    output_file file = define({(dir / "out.nc").string(), "v", "t", true, {}},
                              make_weights({3, 0}, {2, 2}), input, out);
    close_output(file);
    nc_reader result(dir / "out.nc");
    EXPECT_EQ(result.dims(), dims({{"x", 2}, {"y", 2}, {"inx", 3}, {"time", 0}}));
}

// The coordinates must be in the file without any level having been written, so they cannot depend
// on the first record. The time dimension has length 0, and the variables that use it read back
// empty.
TEST(OutputFile, WithoutLevelsHoldsTheDefinitionsAndCoordinatesOnly) {
    temp_dir dir;
    write_full_input(dir / "in.nc");
    input_field input = open_input(dir / "in.nc", "sst", "time");
    const weights_file weights = make_weights({3, 2}, {4, 3});
    std::ostringstream out;
    output_file file =
        define({(dir / "out.nc").string(), "sst", "t", true, {}}, weights, input, out);
    close_output(file);

    nc_reader result(dir / "out.nc");
    EXPECT_EQ(result.dims(), dims({{"x", 4}, {"y", 3}, {"inx", 3}, {"iny", 2}, {"time", 0}}));
    EXPECT_EQ(result.values("time"), std::vector<double>{});
    EXPECT_EQ(result.values("sst"), std::vector<double>{});
    expect_coordinates(result, weights);
}

struct fill_case {
    const char* label;
    nc_type type;
    double fill; // representable in the type
};

// The output's time variable is a double whatever the input's type, and the library takes a
// _FillValue only in the variable's own type. The attribute therefore has to be converted; a plain
// copy of an integer or float one would be refused.
TEST(OutputFile, TheTimeFillValueBecomesADoubleOfTheSameValue) {
    // Each value survives the trip through its type without rounding. The float one is rounded to
    // float first and then widened, so its bits can be compared after it is read back as a double.
    const std::vector<fill_case> cases = {
        {"integer", NC_INT, -2147483647.0},
        {"float", NC_FLOAT, static_cast<double>(9.96921e36f)},
        {"double", NC_DOUBLE, -1.0e300},
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        {
            nc_writer w(dir / "in.nc");
            w.dim("t", NC_UNLIMITED);
            w.dim("lon", 2);
            const int t = w.var("t", c.type, {"t"});
            // The value is passed as a double and the library stores it in c.type, which lets one
            // call serve all three types.
            nc_ok(nc_put_att_double(w.id(), t, "_FillValue", c.type, 1, &c.fill),
                  "nc_put_att_double");
            w.var("v", NC_DOUBLE, {"t", "lon"});
        }
        input_field input = open_input(dir / "in.nc", "v", "t");
        const weights_file weights = make_weights({2}, {2, 1});
        std::ostringstream out;
        output_file file =
            define({(dir / "out.nc").string(), "v", "t", true, {}}, weights, input, out);
        close_output(file);

        nc_reader result(dir / "out.nc");
        EXPECT_EQ(result.atts("time"), std::vector<std::string>{att("_FillValue", NC_DOUBLE, 1)});
        EXPECT_TRUE(same_bits({result.double_att("time", "_FillValue")}, {c.fill})) << "_FillValue";
        // The library takes it as the fill value of the time variable.
        int ncid = -1, varid = -1, no_fill = 0;
        double fill = 0.0;
        nc_ok(nc_open((dir / "out.nc").c_str(), NC_NOWRITE, &ncid), "nc_open");
        nc_ok(nc_inq_varid(ncid, "time", &varid), "nc_inq_varid");
        // This asks for the fill value in force for the variable, which goes further than finding
        // an attribute of that name. The result arrives in the variable's type, so a double has to
        // receive it.
        nc_ok(nc_inq_var_fill(ncid, varid, &no_fill, &fill), "nc_inq_var_fill");
        nc_ok(nc_close(ncid), "nc_close");
        EXPECT_TRUE(same_bits({fill}, {c.fill})) << "the fill value";
    }
}

// Ranks 0 and 3 lie just outside the accepted range. Both grids have cells, 1 for the empty list
// and 2 * 2 * 2 = 8 for the other, so it is the rank that is refused and not an empty grid.
TEST(OutputFile, RefusesDestinationRanksOtherThanOneOrTwo) {
    for (const std::vector<std::int32_t>& dest :
         {std::vector<std::int32_t>{}, std::vector<std::int32_t>{2, 2, 2}}) {
        temp_dir dir;
        input_field input = one_row_input(dir / "in.nc", "v", 2);
        std::ostringstream out;
        const std::string rank = "rank " + std::to_string(dest.size());
        try {
            define({(dir / "out.nc").string(), "v", "t", true, {}}, make_weights({2}, dest), input,
                   out);
            ADD_FAILURE() << rank << " accepted";
        } catch (const Stop& stop) {
            EXPECT_NE(stop.message().find("destination grid has " + rank), std::string::npos)
                << stop.message();
        }
        // The refusal comes before anything is created or printed.
        EXPECT_FALSE(fs::exists(dir / "out.nc")) << rank;
        EXPECT_EQ(out.str(), "");
    }
}

// NC_UNLIMITED is 0, so an extent of zero handed to the library would define an unlimited
// dimension instead of an empty one. The grids are therefore checked first, and the message names
// the dimension at fault.
TEST(OutputFile, RefusesGridExtentsOfZeroBeforeCreatingTheFile) {
    struct zero_case {
        std::vector<std::int32_t> source, dest;
        std::string message;
    };
    // A source such as {3, 0} is not among these cases: a zero second extent of the source is
    // accepted and only leaves iny out.
    const std::vector<zero_case> cases = {
        {{2}, {0, 2}, "The destination grid has no cells along the output dimension x"},
        {{2}, {2, 0}, "The destination grid has no cells along the output dimension y"},
        {{2}, {0}, "The destination grid has no cells along the output dimension x"},
        {{0}, {2, 2}, "The source grid has no cells along the output dimension inx"},
        {{0, 3}, {2, 2}, "The source grid has no cells along the output dimension inx"},
    };
    for (const zero_case& c : cases) {
        SCOPED_TRACE(c.message);
        temp_dir dir;
        input_field input = one_row_input(dir / "in.nc", "v", 2);
        std::ostringstream out;
        try {
            define({(dir / "out.nc").string(), "v", "t", true, {}}, make_weights(c.source, c.dest),
                   input, out);
            ADD_FAILURE() << "accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message(),
                      c.message + ": the output file cannot hold a grid without cells");
        }
        EXPECT_FALSE(fs::exists(dir / "out.nc"));
    }
}

struct same_file_case {
    const char* label;
    std::string outfile;       // name in the folder
    std::string expected_role; // which input the message names
};

// Creating the output over a file that the run reads would destroy its data. Comparing names is
// not enough to notice this, since a link or a path through another folder spells the same file
// differently.
TEST(OutputFile, NeverReplacesTheRunsOwnInputs) {
    const std::vector<same_file_case> cases = {
        {"the input file itself", "in.nc", "input file"},
        {"a symbolic link to the input file", "link.nc", "input file"},
        {"a hard link to the input file", "hard.nc", "input file"},
        {"the input file through another path", "sub/../in.nc", "input file"},
        {"the weights file", "w.nc", "weights file"},
    };
    for (const same_file_case& c : cases) {
        SCOPED_TRACE(c.label);
        temp_dir dir;
        write_full_input(dir / "in.nc");
        // This is plain text and no netCDF file. The weights used come from make_weights, so only
        // the identity of w.nc and its unchanged content matter.
        testing::write_text(dir / "w.nc", "weights");
        // The folder has to exist, or the path sub/../in.nc would not lead to the input file.
        fs::create_directory(dir / "sub");
        fs::create_symlink(dir / "in.nc", dir / "link.nc");
        fs::create_hard_link(dir / "in.nc", dir / "hard.nc");
        // Both contents are taken before the definition is tried, for the comparison at the end.
        const std::string before = testing::read_text(dir / "in.nc");
        const std::string weights_before = testing::read_text(dir / "w.nc");

        input_field input = open_input(dir / "in.nc", "sst", "time");
        std::ostringstream out;
        // Joining the paths does not shorten sub/../in.nc, and the message is expected to show the
        // path as it was given.
        const std::string outfile = (dir.path() / c.outfile).string();
        // The role given to each watch is the wording that the stop's message has to repeat.
        const file_watch input_file((dir / "in.nc").string(), "input file",
                                    (dir / "in.nc").string());
        const file_watch weights_file((dir / "w.nc").string(), "weights file",
                                      (dir / "w.nc").string());
        try {
            define({outfile,
                    "sst",
                    "t",
                    true,
                    {*input_file.as_read_file(), *weights_file.as_read_file()}},
                   make_weights({3, 2}, {4, 3}), input, out);
            ADD_FAILURE() << "accepted";
        } catch (const Stop& stop) {
            EXPECT_NE(stop.message().find(outfile + " is the " + c.expected_role),
                      std::string::npos)
                << stop.message();
        }
        EXPECT_EQ(out.str(), "");
        EXPECT_EQ(testing::read_text(dir / "in.nc"), before);
        EXPECT_EQ(testing::read_text(dir / "w.nc"), weights_before);
    }
}

// The data variable keeps its input name and is defined after the four variables found in every
// output, so one of these names clashes with a variable already there. Unlike the refusals above,
// this one comes from the library once the file has been created.
TEST(OutputFile, ADataVariableNamedLikeAnOutputVariableStopsWithTheNetcdfError) {
    for (const char* name : {"time", "latitude", "longitude", "input"}) {
        SCOPED_TRACE(name);
        temp_dir dir;
        input_field input = one_row_input(dir / "in.nc", name, 2);
        std::ostringstream out;
        try {
            define({(dir / "out.nc").string(), name, "t", true, {}}, make_weights({2}, {2, 1}),
                   input, out);
            ADD_FAILURE() << "accepted";
        } catch (const Stop& stop) {
            EXPECT_EQ(stop.message(), " Cannot define the variable " + std::string(name) +
                                          " of the output file " + (dir / "out.nc").string() +
                                          "\n" + testing::netcdf_line(NC_ENAMEINUSE));
        }
        EXPECT_EQ(out.str(), "");
        // A definition cut short leaves no file.
        EXPECT_FALSE(fs::exists(dir / "out.nc"));
    }
}

TEST(OutputFile, ALevelShorterThanItsLayerIsRefusedNotReadBeyond) {
    temp_dir dir;
    input_field input = one_row_input(dir / "in.nc", "v", 3);
    const weights_file weights = make_weights({3, 2}, {4, 3});
    std::ostringstream out;
    output_file file = define({(dir / "out.nc").string(), "v", "t", true, {}}, weights, input, out);
    // Five values are too few for both layers, the 2 * 2 + 8 = 12 cells of the destination and the
    // 3 * 2 = 6 of the source. The first call below is short in the field, the second in the
    // source.
    const std::vector<double> short_level(5, 1.0);
    const std::vector<double> source(6, 1.0), field(12, 1.0);
    EXPECT_THROW(write_level(file, 0, 0.0, weights, source, short_level), Stop);
    EXPECT_THROW(write_level(file, 0, 0.0, weights, short_level, field), Stop);
    // A refused level must leave the file in a state that can still be closed without a stop.
    close_output(file);
}

} // namespace
} // namespace korva
