// Input files as today's tools write them, through korva_use: fields of small integer types
// and a time of 64-bit integers, and the guard of the latitude orientation. The map is the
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

// A run folder of the default map whose input file in.nc is replaced by what write puts there.
template <class Write>
testing::exe_result run_korva_use(const testing::temp_dir& dir, bool invertlat, Write write) {
    testing::run_setup setup;
    setup.invertlat = invertlat;
    testing::write_run_files(dir.path(), setup);
    write(dir / "in.nc");
    return testing::run_exe(testing::korva_use_exe(), dir.path());
}

TEST(InputFiles, AShortFieldWithA64BitTimeRemapsAsItsValues) {
    testing::temp_dir dir;
    const testing::exe_result result = run_korva_use(dir, false, [](const fs::path& path) {
        nc_writer file(path, NC_CLOBBER | NC_NETCDF4);
        file.dim("time", 2);
        file.dim("lat", 2);
        file.dim("lon", 3);
        file.var("time", NC_INT64, {"time"});
        file.var("field", NC_SHORT, {"time", "lat", "lon"});
        file.put("time", std::vector<long long>{0, 4000000000});
        file.put("field", std::vector<int>{1, 3, 5, 7, 11, 13, -2, 4, 6, 8, 10, -32768});
    });
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const testing::nc_reader out(dir / "out.nc");
    EXPECT_EQ(out.values("time"), (std::vector<double>{0.0, 4000000000.0}));
    // Level 1: 1 * 0.5 + 3 * 0.5, 5, 7 * 0.75 + 11 * 0.25, 13; level 2 likewise.
    EXPECT_TRUE(
        testing::same_bits(out.values("field"), {2.0, 5.0, 8.0, 13.0, 1.0, 6.0, 8.5, -32768.0}));
    EXPECT_TRUE(
        testing::same_bits(out.values("input"), {1, 3, 5, 7, 11, 13, -2, 4, 6, 8, 10, -32768}));
}

// An input file of one level over (lat, lon) whose latitude dimension has the variable lat,
// with the given values and units, over the dimension lat_over.
struct latitude_file {
    std::vector<double> lat;
    std::optional<std::string> units = "degrees_north";
    std::string lat_over = "lat";
};

void write_with_latitudes(const fs::path& path, const latitude_file& f) {
    nc_writer file(path);
    file.dim("lat", 2);
    file.dim("lon", 3);
    file.var("lat", NC_DOUBLE, {f.lat_over});
    if (f.units) {
        file.text_att("lat", "units", *f.units);
    }
    file.var("field", NC_DOUBLE, {"lat", "lon"});
    file.put("lat", f.lat);
    file.put("field", std::vector<double>{1, 3, 5, 7, 11, 13});
}

TEST(InputFiles, ALatitudeCoordinateMustRunAsTheSourceRowsInTheOrderInvertlatGives) {
    struct case_ {
        const char* label;
        bool invertlat;
        latitude_file file;
        std::string stop; // empty: the run goes on
    };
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
    for (const case_& c : cases) {
        SCOPED_TRACE(c.label);
        testing::temp_dir dir;
        const testing::exe_result result = run_korva_use(
            dir, c.invertlat, [&](const fs::path& path) { write_with_latitudes(path, c.file); });
        if (c.stop.empty()) {
            EXPECT_EQ(result.exit_status, 0) << result.output;
            EXPECT_TRUE(fs::exists(dir / "out.nc"));
        } else {
            EXPECT_EQ(result.exit_status, 1) << result.output;
            EXPECT_EQ(testing::last_line(result.output), c.stop);
            EXPECT_FALSE(fs::exists(dir / "out.nc"));
        }
    }
}

} // namespace
} // namespace korva
