// Input files as today's tools write them, through korva_use: fields of small integer types,
// signed integers marked unsigned, a time of 64-bit integers, attributes of types the classic
// output lacks, and the guards of the latitude orientation and the longitude origin. The map is the
// fixture's default (fracarea, first order) from the 3 x 2 source grid, whose rows lie at
// latitudes -5 and 5, to the 2 x 2 destination grid:
//   destination 1 = 0.5 * source 1 + 0.5 * source 2,  destination 2 = source 3,
//   destination 3 = 0.75 * source 4 + 0.25 * source 5, destination 4 = source 6.

#include "korva_run.hpp"
#include "message_lines.hpp"
#include "nc_reader.hpp"
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::nc_writer;

// A run folder of setup (by default the default map) whose input file in.nc is replaced by what
// write puts there.
template <class Write>
testing::exe_result run_korva_use(const testing::temp_dir& dir, bool invertlat, Write write,
                                  testing::run_setup setup = {}) {
    // The parameter wins over whatever setup.invertlat holds, so a test that passes its own setup
    // still chooses the orientation here.
    setup.invertlat = invertlat;
    testing::write_run_files(dir.path(), setup);
    // write must come after write_run_files: the other way round the fixture's in.nc would replace
    // the file the test is about.
    write(dir / "in.nc");
    return testing::run_exe(testing::korva_use_exe(), dir.path());
}

// A run that goes on and writes its output, for an empty stop; else one that stops with stop as
// its last line and writes nothing.
void expect_outcome(const testing::exe_result& result, const testing::temp_dir& dir,
                    const std::string& stop) {
    // Each caller passes a fresh folder, so an out.nc found there can only come from this run.
    if (stop.empty()) {
        EXPECT_EQ(result.exit_status, 0) << result.output;
        EXPECT_TRUE(fs::exists(dir / "out.nc"));
    } else {
        EXPECT_EQ(result.exit_status, 1) << result.output;
        // Only the last line is compared, so whatever the run prints before it stops does not
        // matter here.
        EXPECT_EQ(testing::last_line(result.output), stop);
        EXPECT_FALSE(fs::exists(dir / "out.nc"));
    }
}

// Checks that the stored integers reach the remapping as plain numbers and that a time beyond 32
// bits comes through unchanged. The whole chain is run: file, korva_use, output file.
TEST(InputFiles, AShortFieldWithA64BitTimeRemapsAsItsValues) {
    testing::temp_dir dir;
    const testing::exe_result result = run_korva_use(dir, false, [](const fs::path& path) {
        // The netCDF-4 format is needed here because the classic format has no NC_INT64 for the
        // time.
        nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
        file.dim("time", 2);
        file.dim("lat", 2);
        file.dim("lon", 3);
        file.var("time", NC_INT64, {"time"});
        file.var("field", NC_SHORT, {"time", "lat", "lon"});
        // 4000000000 is above 2147483647, the largest signed 32-bit integer, so a time read
        // through an int would come out as another number. A double holds it exactly.
        file.put("time", std::vector<long long>{0, 4000000000});
        // The last dimension runs fastest: the first six values are level 1, row -5 and then row
        // 5. Level 2 gives -2 * 0.5 + 4 * 0.5 = 1, then 6, then 8 * 0.75 + 10 * 0.25 = 8.5. The
        // last value, the lowest a short can hold, is an ordinary value, as the field names no
        // fill value; it reaches destination 4 unchanged.
        file.put("field", std::vector<int>{1, 3, 5, 7, 11, 13, -2, 4, 6, 8, 10, -32768});
    });
    // An ASSERT, since without a finished run there is no out.nc for the reader to open.
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const testing::nc_reader out(dir / "out.nc");
    EXPECT_EQ(out.values("time"), (std::vector<double>{0.0, 4000000000.0}));
    // Level 1: 1 * 0.5 + 3 * 0.5, 5, 7 * 0.75 + 11 * 0.25, 13; level 2 likewise.
    EXPECT_TRUE(
        testing::same_bits(out.values("field"), {2.0, 5.0, 8.0, 13.0, 1.0, 6.0, 8.5, -32768.0}));
    // The output also carries the source field under the name input, in the order of the source
    // cells and with no weights applied.
    EXPECT_TRUE(
        testing::same_bits(out.values("input"), {1, 3, 5, 7, 11, 13, -2, 4, 6, 8, 10, -32768}));
}

// An input file of one level over (lat, lon) with a variable lat of the given values and units
// over the dimension lat_over, and a variable lon over lon (each only where it has values).
struct coordinates_file {
    // Empty means that no variable lat is written. Otherwise the number of values must match the
    // length of lat_over: 2 over lat, 3 over lon.
    std::vector<double> lat;
    // nullopt leaves the attribute out altogether, which is a different case from units with
    // another text.
    std::optional<std::string> units = "degrees_north";
    std::string lat_over = "lat";
    std::vector<double> lon = {};
    std::string lon_units = "degrees_east";
};

// The field is the same in each file, so the outcome of a case depends on its coordinates and its
// run setup alone.
void write_with_coordinates(const fs::path& path, const coordinates_file& f) {
    nc_writer file(path);
    file.dim("lat", 2);
    file.dim("lon", 3);
    if (!f.lat.empty()) {
        file.var("lat", NC_DOUBLE, {f.lat_over});
        if (f.units) {
            file.text_att("lat", "units", *f.units);
        }
        file.put("lat", f.lat);
    }
    if (!f.lon.empty()) {
        file.var("lon", NC_DOUBLE, {"lon"});
        file.text_att("lon", "units", f.lon_units);
        file.put("lon", f.lon);
    }
    file.var("field", NC_DOUBLE, {"lat", "lon"});
    file.put("field", std::vector<double>{1, 3, 5, 7, 11, 13});
}

// Runs the latitude guard through its three answers: the rows agree as they are, they agree
// reversed, or they agree in neither order. The first two are accepted only with the matching
// invertlat, and the message then names the setting to use; the third is refused with either
// setting.
TEST(InputFiles, ALatitudeCoordinateMustRunAsTheSourceRowsInTheOrderInvertlatGives) {
    struct case_ {
        const char* label;
        bool invertlat;
        coordinates_file file;
        std::string stop; // empty: the run goes on
    };
    // The source rows are 10 degrees apart, so a quarter step is 2.5: -7.4 is 2.4 away from -5 and
    // passes, -7.6 is 2.6 away and is refused. In the initializers the outer braces are the
    // coordinates_file and the inner ones its lat; what is not given keeps its default, so the
    // units are degrees_north unless a case says otherwise.
    const std::vector<case_> cases{
        {"as the rows", false, {{-5, 5}}, ""},
        {"as the rows, within a quarter step", false, {{-7.4, 7.4}}, ""},
        {"reversed, with invertlat", true, {{5, -5}}, ""},
        {"reversed",
         false,
         {{5, -5}},
         "The latitudes lat of the input file run from 5 to -5, the rows of the source grid "
         "from -5 to 5: set invertlat = .true. to reverse them"},
        {"as the rows, with invertlat",
         true,
         {{-5, 5}},
         "The latitudes lat of the input file run from -5 to 5 like the rows of the source "
         "grid, but invertlat = .true. reverses them: set invertlat = .false."},
        {"other rows",
         false,
         {{0, 10}},
         "The latitudes lat of the input file run from 0 to 10, the rows of the source grid "
         "from -5 to 5: they agree in neither order, the input file is not on the source grid "
         "of the weights file"},
        {"other rows, with invertlat",
         true,
         {{-7.6, 7.6}},
         "The latitudes lat of the input file run from -7.6 to 7.6, the rows of the source "
         "grid from -5 to 5: they agree in neither order, the input file is not on the source "
         "grid of the weights file"},
        // Not a latitude coordinate in degrees north: nothing is compared.
        {"reversed, in degrees", false, {{5, -5}, "degrees"}, ""},
        {"reversed, without units", false, {{5, -5}, std::nullopt}, ""},
        {"over another dimension", false, {{5, -5, 0}, "degrees_north", "lon"}, ""},
    };
    // A new folder for each case keeps the out.nc of an accepted case from being seen by a later
    // one that must write none.
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        testing::temp_dir dir;
        expect_outcome(
            run_korva_use(dir, c.invertlat,
                          [&](const fs::path& path) { write_with_coordinates(path, c.file); }),
            dir, c.stop);
    }
}

// Runs the longitude guard: the columns may differ from the grid's by whole turns of 360 degrees,
// but must begin at the grid's first one. A cyclic shift gets a message of its own that says by
// how many columns; other differences are reported as another grid.
TEST(InputFiles, ALongitudeCoordinateMustBeTheSourceColumnsFromTheGridsFirst) {
    struct case_ {
        const char* label;
        std::vector<double> lon;
        std::string stop; // empty: the run goes on
        // The two members with defaults come last, so that a case in degrees_east on the regular
        // grid can leave them out.
        std::string units = "degrees_east";
        bool regular = true;
    };
    const std::string mismatch = ": they agree neither as they are nor shifted, the input file is "
                                 "not on the source grid of the weights file";
    // The source columns are 10, 20 and 30, a quarter step again 2.5. 12.4 and 27.6 are each 2.4
    // off, in opposite directions, and pass; 12.6 is 2.6 off. 390 less 360 is 30, the third
    // column, hence a shift of 2, and degree_E counts as degrees east too. 30, 20, 10 is no shift:
    // starting at 30 the columns would go on with 10 and 20.
    const std::vector<case_> cases{
        {"as the columns", {10, 20, 30}, ""},
        {"as the columns, 360 on", {370, 380, 390}, ""},
        {"as the columns, 360 before", {-350, -340, -330}, ""},
        {"as the columns, within a quarter step", {12.4, 22.4, 27.6}, ""},
        {"from the second column",
         {20, 30, 10},
         "The longitudes lon of the input file start at 20, the columns of the source grid at "
         "10: the same columns shifted by 1; the input file must start at the grid's first "
         "longitude, 10"},
        {"from the third column, 360 on",
         {390, 370, 380},
         "The longitudes lon of the input file start at 390, the columns of the source grid at "
         "10: the same columns shifted by 2; the input file must start at the grid's first "
         "longitude, 10",
         "degree_E"},
        {"other columns",
         {15, 25, 35},
         "The longitudes lon of the input file run from 15 to 35, the columns of the source grid "
         "from 10 to 30" +
             mismatch},
        {"beyond a quarter step",
         {12.6, 22.6, 32.6},
         "The longitudes lon of the input file run from 12.6 to 32.6, the columns of the source "
         "grid from 10 to 30" +
             mismatch},
        {"reversed",
         {30, 20, 10},
         "The longitudes lon of the input file run from 30 to 10, the columns of the source grid "
         "from 10 to 30" +
             mismatch},
        // Not a longitude coordinate in degrees east, or a grid that is not regular: nothing is
        // compared.
        {"shifted, in degrees", {20, 30, 10}, "", "degrees"},
        {"shifted, on a grid that is not regular", {20, 30, 10}, "", "degrees_east", false},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        testing::temp_dir dir;
        // Made anew for each case, so that centers moved for the irregular grid do not carry over
        // to the next one.
        testing::run_setup setup;
        // Cells 3 to 5 are the second row of three. Moved to 15, 25 and 35, they leave the columns
        // without one longitude each, so there is nothing to hold lon against and even a shifted
        // lon goes through.
        if (!c.regular) {
            // The second row's cells 5 degrees east of the first row's.
            for (std::size_t k = 3; k < 6; ++k) {
                setup.weights.source.center_lon[k] += 5.0;
            }
        }
        // Without a variable lat the latitude guard has nothing to compare, so a stop in these
        // cases comes from the longitudes.
        const coordinates_file file{.lat = {}, .lon = c.lon, .lon_units = c.units};
        // The setup is passed by value and written out by run_korva_use, so the centers have to be
        // moved before this call.
        expect_outcome(run_korva_use(
                           dir, false,
                           [&](const fs::path& path) { write_with_coordinates(path, file); },
                           setup),
                       dir, c.stop);
    }
}

// A negative stored value stands for itself plus 256, 65536 or 4294967296, by the width of its
// type: -56 + 256 = 200. The test checks that this happens before both the comparison with the
// missing value and the weighting, and that the text of _Unsigned decides it.
TEST(InputFiles, SignedIntegersMarkedUnsignedAreReadAsTheUnsignedTypeOfTheirWidth) {
    // Expected wherever a cell is missing, in the input record and in the remapped field alike.
    const double M = testing::missing;
    struct case_ {
        const char* label;
        nc_type type;
        std::string unsigned_text;
        std::vector<int> stored;
        const char* attribute;
        // May differ from the type of the variable, as in the case of ints. An attribute of the
        // variable's own signed type is read as unsigned like the data; one of doubles is taken at
        // its value.
        nc_type attribute_type;
        double attribute_value;
        std::vector<double> input; // the input record as written
        std::vector<double> field;
    };
    // Destination 2 has source 3 alone, so it is missing when that is. Destination 3 has two
    // sources: with one missing, the rest is divided by the weight left, 0.25 * 11 / 0.25 = 11.
    // The expected values are written as a product with the inverse, the same steps in floating
    // point, because they are compared bit for bit.
    const std::vector<case_> cases{
        // 200 is stored as -56, 255 as -1: the fill value -1 marks source 3. Any letter case
        // says true.
        {"bytes",
         NC_BYTE,
         "TRUE",
         {-56, 100, -1, 7, 11, 13},
         "_FillValue",
         NC_BYTE,
         -1,
         {200, 100, M, 7, 11, 13},
         {0.5 * 200 + 0.5 * 100, M, 0.75 * 7 + 0.25 * 11, 13}},
        {"bytes, false",
         NC_BYTE,
         "false",
         {-56, 100, -1, 7, 11, 13},
         "_FillValue",
         NC_BYTE,
         -1,
         {-56, 100, M, 7, 11, 13},
         {0.5 * -56 + 0.5 * 100, M, 0.75 * 7 + 0.25 * 11, 13}},
        // 40000 is stored as -25536, 65534 as -2: the missing value -2 marks source 4, and
        // destination 3 is source 5's 0.25 * 11 scaled by 1 / 0.25.
        {"shorts",
         NC_SHORT,
         "true",
         {-25536, 100, 7, -2, 11, 13},
         "missing_value",
         NC_SHORT,
         -2,
         {40000, 100, 7, M, 11, 13},
         {0.5 * 40000 + 0.5 * 100, 7, (0.25 * 11) * (1.0 / 0.25), 13}},
        // 3000000000 is stored as -1294967296, 4294967295 as -1, which a missing value of
        // doubles gives as itself.
        {"ints",
         NC_INT,
         "true",
         {-1294967296, 100, 7, 9, -1, 13},
         "missing_value",
         NC_DOUBLE,
         4294967295.0,
         {3000000000.0, 100, 7, 9, M, 13},
         {0.5 * 3000000000.0 + 0.5 * 100, 7, (0.75 * 9) * (1.0 / 0.75), 13}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        testing::temp_dir dir;
        const testing::exe_result result = run_korva_use(dir, false, [&](const fs::path& path) {
            nc_writer file(path);
            file.dim("lat", 2);
            file.dim("lon", 3);
            file.var("field", c.type, {"lat", "lon"});
            // The text goes in with the letter case of the table, since TRUE and true both have to
            // be understood.
            file.text_att("field", "_Unsigned", c.unsigned_text);
            file.double_att("field", c.attribute, {c.attribute_value}, c.attribute_type);
            file.put("field", c.stored);
        });
        ASSERT_EQ(result.exit_status, 0) << result.output;
        const testing::nc_reader out(dir / "out.nc");
        EXPECT_TRUE(testing::same_bits(out.values("input"), c.input));
        EXPECT_TRUE(testing::same_bits(out.values("field"), c.field));
        // The attribute is handed on to the output field with its text unchanged.
        EXPECT_EQ(out.text_att("field", "_Unsigned"), c.unsigned_text);
    }
}

// The attribute name of the variable varid (NC_GLOBAL for the file's) holding values of type.
template <class T>
void put_att(const nc_writer& file, int varid, const char* name, nc_type type,
             const std::vector<T>& values) {
    // nc_put_att takes untyped memory and converts nothing, so T must be the C type that belongs
    // to type. ASSERT_EQ leaves only this function: a failure is recorded, but the caller goes on.
    ASSERT_EQ(nc_put_att(file.id(), varid, name, type, values.size(), values.data()), NC_NOERR);
}

// The type in the output follows from the integer type and not from the size of the values: 8-bit
// and 16-bit unsigned ones become NC_INT, unsigned 32-bit and all 64-bit ones NC_DOUBLE, even for
// a 6 or a 42. An attribute whose values would change on the way is left out with a notice, and
// the run goes on.
TEST(InputFiles, AttributesOfTypesTheClassicOutputLacksAreWrittenInOneThatHoldsTheirValues) {
    testing::temp_dir dir;
    const testing::exe_result result = run_korva_use(dir, false, [](const fs::path& path) {
        nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
        file.dim("time", 1);
        file.dim("lat", 2);
        file.dim("lon", 3);
        const int time = file.var("time", NC_DOUBLE, {"time"});
        const int field = file.var("field", NC_USHORT, {"time", "lat", "lon"});
        put_att<unsigned short>(file, field, "valid_range", NC_USHORT, {0, 65535});
        // 1099511627776 is 2 to the power 40: too large for an int, but exact as a double.
        put_att<long long>(file, field, "counts", NC_INT64, {-3, 1099511627776});
        put_att<long long>(file, time, "step", NC_INT64, {6});
        // xarray writes a Python integer as a 64-bit one.
        put_att<long long>(file, NC_GLOBAL, "answer", NC_INT64, {42});
        // This is 2 to the power 53 plus 1, the first whole number a double cannot hold; it would
        // turn into 9007199254740992.
        put_att<long long>(file, NC_GLOBAL, "beyond_doubles", NC_INT64, {9007199254740993});
        // 2 to the power 63 is above the signed 64-bit range, yet a power of two is exact as a
        // double.
        put_att<unsigned long long>(file, NC_GLOBAL, "large", NC_UINT64, {9223372036854775808u});
        put_att<unsigned char>(file, NC_GLOBAL, "flags", NC_UBYTE, {255, 0});
        put_att<unsigned int>(file, NC_GLOBAL, "wide", NC_UINT, {4294967295u});
        const char* one[] = {"one text"};
        const char* two[] = {"one", "two"};
        // An attribute of one string can become classic text. Two strings have no classic
        // counterpart, so texts is left out.
        ASSERT_EQ(nc_put_att_string(file.id(), NC_GLOBAL, "history", 1, one), NC_NOERR);
        ASSERT_EQ(nc_put_att_string(file.id(), NC_GLOBAL, "texts", 2, two), NC_NOERR);
        file.put("time", std::vector<double>{0.0});
        // 65535 is also the library's default fill value for NC_USHORT. The field names no fill
        // value, so it must count as an ordinary value in the remapping.
        file.put("field", std::vector<int>{65535, 1, 3, 5, 7, 9});
    });
    ASSERT_EQ(result.exit_status, 0) << result.output;
    // The search text includes the line break on both sides, so the notice has to stand on a line
    // of its own.
    EXPECT_NE(result.output.find("\n The global attribute beyond_doubles is left out of the output "
                                 "file out.nc: no type of the classic format holds its values "
                                 "exactly\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("\n The global attribute texts is left out of the output file "
                                 "out.nc: no type of the classic format holds its values "
                                 "exactly\n"),
              std::string::npos)
        << result.output;
    const testing::nc_reader out(dir / "out.nc");
    // 0.5 * 65535 + 0.5 * 1, 3, 0.75 * 5 + 0.25 * 7, 9.
    EXPECT_TRUE(testing::same_bits(out.values("field"), {32768, 3, 5.5, 9}));
    // The type and length of an attribute as one text, or a text saying that it is absent, so that
    // both outcomes can be compared with EXPECT_EQ. The " type " after the name keeps a longer
    // name with the same beginning from matching. An empty var stands for the global attributes.
    const auto type_of = [&](const std::string& var, const std::string& name) {
        for (const std::string& att : out.atts(var)) {
            if (att.starts_with(name + " type ")) {
                return att;
            }
        }
        return std::string("no attribute ") + name;
    };
    const auto typed = [](const std::string& name, nc_type type, std::size_t length) {
        return name + " type " + std::to_string(type) + " length " + std::to_string(length);
    };
    EXPECT_EQ(type_of("field", "valid_range"), typed("valid_range", NC_INT, 2));
    EXPECT_EQ(out.double_atts("field", "valid_range"), (std::vector<double>{0, 65535}));
    EXPECT_EQ(type_of("field", "counts"), typed("counts", NC_DOUBLE, 2));
    EXPECT_EQ(out.double_atts("field", "counts"), (std::vector<double>{-3, 1099511627776.0}));
    EXPECT_EQ(type_of("time", "step"), typed("step", NC_DOUBLE, 1));
    EXPECT_EQ(type_of("", "answer"), typed("answer", NC_DOUBLE, 1));
    EXPECT_EQ(out.double_atts("", "answer"), (std::vector<double>{42}));
    EXPECT_EQ(type_of("", "large"), typed("large", NC_DOUBLE, 1));
    EXPECT_EQ(out.double_atts("", "large"), (std::vector<double>{9223372036854775808.0}));
    EXPECT_EQ(type_of("", "flags"), typed("flags", NC_INT, 2));
    EXPECT_EQ(out.double_atts("", "flags"), (std::vector<double>{255, 0}));
    EXPECT_EQ(type_of("", "wide"), typed("wide", NC_DOUBLE, 1));
    EXPECT_EQ(out.double_atts("", "wide"), (std::vector<double>{4294967295.0}));
    EXPECT_EQ(out.text_att("", "history"), "one text");
    // The two attributes named in the notices must really be absent from the file.
    EXPECT_EQ(type_of("", "beyond_doubles"), "no attribute beyond_doubles");
    EXPECT_EQ(type_of("", "texts"), "no attribute texts");
}

} // namespace
} // namespace korva
