// korva_remap run as a user runs it, on a small CF file of several variables over (time, depth,
// lat, lon), (time, lat, lon) and (lat, lon), one off the grid, one on a part of it, scalars and
// time bounds. Every remapped value is compared bit for bit with what korva_use (or
// korva_use_extrap) writes for that variable and slice, from a file of the slice alone written
// here, a float rounded once to float; what is copied with the input; the destination's
// coordinates and bounds with values worked out by hand.

#include "angles.hpp"
#include "korva_run.hpp"
#include "message_lines.hpp"
#include "nc_ok.hpp"
#include "nc_reader.hpp"
#include "nc_writer.hpp"
#include "output_checks.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"

#include <gtest/gtest.h>

#include <netcdf.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::exe_result;
using testing::nc_reader;
using testing::same_bits;
using testing::weights_fixture;
using testing::written_degrees;

// The field comparisons look for this value with an exact `==`, and the outputs of sal and topo
// are expected to carry it as their fill, so it must be the very bit pattern that korva_use writes
// for a missing cell.
const double M = testing::missing;
// Handed to each run as SOURCE_DATE_EPOCH unless a case sets its own. With a fixed time in the
// history attribute, two runs with the same arguments can be compared byte for byte as whole
// files.
const std::string epoch = "1798000000"; // 2026-12-23T04:26:40Z, in the history of every run

// The map of the tests: the fixture's grids, 3 columns at longitudes 10, 20, 30 and 2 rows at
// latitudes -5 and 5 onto 2 columns at 15 and 25 and the same rows, conservative with three
// weights per link and the source cell 6 inactive: a regular source grid, so second order.
weights_fixture second_order_map() {
    // Addresses count from 1. Link k, counted from 0, joins src_address[k] to dst_address[k] and
    // owns weights[3k] to weights[3k + 2], so the 7 links need 21 weights. The first weights of
    // the links into one destination cell add up to 1: 0.5 + 0.5 for cell 1, 1.0 for cell 2, 0.75
    // + 0.25 for cell 3 and 0.5 + 0.5 for cell 4. The sixth link starts from the masked source
    // cell 6, so destination 4 also has a link from the active cell 5.
    weights_fixture map;
    map.source.mask = {1, 1, 1, 1, 1, 0};
    map.src_address = {1, 2, 3, 4, 5, 6, 5};
    map.dst_address = {1, 1, 2, 3, 3, 4, 4};
    map.num_wts = 3;
    map.weights = {0.5,  0.25, 0.125, 0.5, 0.5, -0.25, 1.0, 2.0, 4.0,   0.75, 0.5,
                   0.25, 0.25, -0.5,  0.5, 0.5, 1.0,   1.0, 0.5, 0.125, 0.25};
    return map;
}

// Cell c, counted from 0, lies in row c / nx and column c % nx. These extents have to agree with
// the source grid of the fixture, because korva_remap finds the variables to remap by the lengths
// of their last two dimensions.
constexpr std::size_t nx = 3, ny = 2, cells = nx * ny;

// The levels of the remapped variables, in the grid's order of cells: temp(time, depth, lat,
// lon) float with _FillValue -999 (missing at one active cell of one level), sal(time, lat,
// lon) double with missing_value 1e20 (missing at one cell of the first record), topo(lat,
// lon) int. Every value is exact in every type.
std::vector<double> temp_level(std::size_t t, std::size_t d) {
    std::vector<double> level;
    for (std::size_t c = 0; c < cells; ++c) {
        // With t and d the value is 10 + 4t + 2d + 0.25c, for example 10 + 4 + 2 + 1.25 = 17.25
        // for t = 1, d = 1, c = 5. Levels start 2 apart and span 1.25, so no two levels share a
        // value and a level read from the wrong place shows up in the comparison. The one missing
        // cell is the second cell of time 1, depth 0.
        level.push_back(t == 1 && d == 0 && c == 1 ? -999.0 : 10.0 + 4.0 * t + 2.0 * d + 0.25 * c);
    }
    return level;
}
std::vector<double> sal_level(std::size_t t) {
    std::vector<double> level;
    for (std::size_t c = 0; c < cells; ++c) {
        // Cell 3 of record 0 is missing; the last cell of record 1 is 30 + 1 + 2.5 = 33.5. Steps
        // of one half are exact in a double, so the comparison by bits meets no rounding from the
        // input itself.
        level.push_back(t == 0 && c == 3 ? 1e20 : 30.0 + t + 0.5 * c);
    }
    return level;
}
std::vector<double> topo_level() {
    // Whole numbers, since the file stores topo as NC_INT, and with no missing cell, since the
    // variable gets no fill attribute.
    return {7.0, 107.0, 207.0, 307.0, 407.0, 507.0};
}

// How the file lays the grid out: its format, its rows from north to south, its columns from
// the grid's column shift on (with the coordinates that say so).
struct cf_layout {
    // The tests fill this struct with designated initializers, which C++ accepts only in the order
    // of declaration: mode, north_to_south, shift. The defaults give a classic file in the grid's
    // own order.
    int mode = NC_CLOBBER;
    bool north_to_south = false;
    std::size_t shift = 0;
};

// level, in the grid's order, in the file's order of rows and columns.
std::vector<double> in_file_order(const std::vector<double>& level, const cf_layout& layout) {
    // File row r holds grid row j, and file column m holds grid column (m + shift) % nx. With
    // north_to_south and shift 1, file[0] takes level[1 * 3 + 1], the fifth cell of the grid. A
    // default layout returns the level unchanged.
    std::vector<double> file(cells);
    for (std::size_t r = 0; r < ny; ++r) {
        for (std::size_t m = 0; m < nx; ++m) {
            const std::size_t j = layout.north_to_south ? ny - 1 - r : r;
            file[r * nx + m] = level[j * nx + (m + layout.shift) % nx];
        }
    }
    return file;
}

template <class F>
std::vector<double> levels_of(std::size_t count, const F& level) {
    // The levels are laid end to end, so the index k varies slowest. That is the order netCDF
    // expects for a slab whose leading dimensions are the ones k counts.
    std::vector<double> values;
    for (std::size_t k = 0; k < count; ++k) {
        const std::vector<double> one = level(k);
        values.insert(values.end(), one.begin(), one.end());
    }
    return values;
}

// Writes the CF file of the tests at path.
void write_cf_file(const fs::path& path, const cf_layout& layout = {}) {
    // All dimensions, variables and attributes come before the first value: a classic netCDF file
    // takes definitions in define mode and values after it. The order of the var calls matters as
    // well, because a test compares the list of output variables in sequence.
    testing::nc_writer file(path, layout.mode);
    // The one unlimited dimension, so it stands first in each variable that uses it: the classic
    // formats, in which some tests write this file, allow a record dimension in no other place.
    file.dim("time", NC_UNLIMITED);
    file.dim("depth", 2);
    file.dim("lat", ny);
    file.dim("lon", nx);
    file.dim("bnds", 2);
    file.var("time", NC_DOUBLE, {"time"});
    file.text_att("time", "units", "days since 2000-01-01");
    file.text_att("time", "bounds", "time_bnds");
    file.var("time_bnds", NC_DOUBLE, {"time", "bnds"});
    file.var("depth", NC_FLOAT, {"depth"});
    file.text_att("depth", "units", "m");
    file.var("lat", NC_DOUBLE, {"lat"});
    file.text_att("lat", "units", "degrees_north");
    file.text_att("lat", "bounds", "lat_bnds");
    file.var("lon", NC_DOUBLE, {"lon"});
    file.text_att("lon", "units", "degrees_east");
    file.text_att("lon", "bounds", "lon_bnds");
    file.var("lat_bnds", NC_DOUBLE, {"lat", "bnds"});
    file.var("lon_bnds", NC_DOUBLE, {"lon", "bnds"});
    file.var("temp", NC_FLOAT, {"time", "depth", "lat", "lon"});
    // The attribute is stored as a float, like temp itself, because netCDF requires _FillValue to
    // have the type of its variable.
    file.double_att("temp", "_FillValue", {-999.0}, NC_FLOAT);
    file.text_att("temp", "units", "degC");
    file.text_att("temp", "coordinates", "lat lon");
    file.var("sal", NC_DOUBLE, {"time", "lat", "lon"});
    // sal marks its missing cells by missing_value alone, where temp uses _FillValue, so both ways
    // of naming missing data pass through the remapping. The output is expected to carry both
    // attributes.
    file.double_att("sal", "missing_value", {1e20});
    file.text_att("sal", "long_name", "salinity");
    file.var("topo", NC_INT, {"lat", "lon"});
    // A range stated for the integers of the input; the remapped topo is a double and is expected
    // to come out without it.
    file.int_att("topo", "valid_range", {0, 10000});
    file.text_att("topo", "units", "m");
    // Has neither lat nor lon, so it is expected in the output unchanged.
    file.var("station", NC_DOUBLE, {"time", "depth"});
    // Has lat but not lon: it can be neither remapped nor copied onto a grid with other rows and
    // columns, and the run is expected to leave it out with a note. That note is also what
    // blocks_of uses to tell where the lines of a file begin.
    file.var("zonal", NC_DOUBLE, {"time", "lat"});
    // A scalar, with no dimensions at all, which has to survive the copy together with its
    // attribute.
    file.var("crs", NC_INT, {});
    file.text_att("crs", "grid_mapping_name", "latitude_longitude");
    file.global_text_att("title", "a CF file of the tests");
    file.global_text_att("history", "made by the tests");

    // The record dimension is empty until something is written along it, so the slabs give start
    // and count explicitly; this one creates the two records.
    file.put_slab("time", {0}, {2}, {0.0, 31.0});
    file.put_slab("time_bnds", {0, 0}, {2, 2}, {0.0, 31.0, 31.0, 59.0});
    file.put("depth", std::vector<float>{5.0f, 15.0f});
    std::vector<double> lat{-5.0, 5.0}, lon;
    if (layout.north_to_south) {
        std::reverse(lat.begin(), lat.end());
    }
    for (std::size_t m = 0; m < nx; ++m) {
        const double grid_lon = 10.0 + 10.0 * static_cast<double>((m + layout.shift) % nx);
        // Shifted files write the columns east of 15 degrees as negative longitudes, so that
        // recognising them takes a comparison modulo 360. Shift 1 gives -340, -330, 10 and shift 2
        // gives -330, 10, -340, which are 30, 10 and 20 on the grid. Without a shift the
        // longitudes stay 10, 20, 30.
        lon.push_back(layout.shift != 0 && grid_lon > 15.0 ? grid_lon - 360.0 : grid_lon);
    }
    file.put("lat", lat);
    file.put("lon", lon);
    // Computed from lat after it may have been reversed, so the bounds follow the rows of the
    // file. Within a pair the lower bound still comes first: from north to south this gives 0, 10,
    // -10, 0.
    file.put("lat_bnds", std::vector<double>{lat[0] - 5, lat[0] + 5, lat[1] - 5, lat[1] + 5});
    file.put("lon_bnds", levels_of(nx, [&](std::size_t m) {
                 return std::vector<double>{lon[m] - 5, lon[m] + 5};
             }));
    // Index k runs over time and depth together, with time k / 2 and depth k % 2: k = 2 is time 1,
    // depth 0, the level with the missing cell. Each level is put in the file's order before the
    // four are joined.
    file.put_slab("temp", {0, 0, 0, 0}, {2, 2, ny, nx}, levels_of(4, [&](std::size_t k) {
                      return in_file_order(temp_level(k / 2, k % 2), layout);
                  }));
    file.put_slab("sal", {0, 0, 0}, {2, ny, nx},
                  levels_of(2, [&](std::size_t t) { return in_file_order(sal_level(t), layout); }));
    file.put("topo", in_file_order(topo_level(), layout));
    file.put_slab("station", {0, 0}, {2, 2}, {1.5, 2.5, 3.5, 4.5});
    file.put_slab("zonal", {0, 0}, {2, ny}, {1.0, 2.0, 3.0, 4.0});
    file.put("crs", std::vector<int>{0});
    file.close();
}

// The files of a run, written into its folder.
using run_files = std::function<void(const fs::path&)>;

// How korva_remap is run: its arguments after "--map map.nc", its KORVA_THREADS, its
// SOURCE_DATE_EPOCH, where its standard error goes.
struct run_options {
    std::vector<std::string> args;
    std::optional<unsigned> threads = std::nullopt;
    // The qualification is needed: inside the struct a bare `epoch` would name this member, which
    // would then be initialised from itself.
    std::string epoch = korva::epoch;
    testing::error_stream error = testing::error_stream::inherited;
};

// korva_remap run in a fresh folder, the map written there as map.nc.
class remap_run {
  public:
    // options is taken by value because the constructor adds to its arguments. The map and the
    // inputs have to be in the folder before the program starts, and the program has ended by the
    // time the constructor returns, so the tests read its outputs straight away.
    remap_run(const weights_fixture& map, const run_files& inputs, run_options options) {
        write_weights(dir_ / "map.nc", map);
        inputs(dir_.path());
        // Goes in front of the arguments of the test. The order is visible in the output, since
        // the history attribute repeats the command line as given.
        options.args.insert(options.args.begin(), {"--map", "map.nc"});
        result_ = testing::run_exe(testing::korva_remap_exe(), dir_.path(),
                                   {.args = options.args,
                                    .error = options.error,
                                    .threads = options.threads,
                                    .environment = {{"SOURCE_DATE_EPOCH", options.epoch}}});
    }

    const exe_result& result() const { return result_; }
    // Opens the file anew at each call, so a test that reads several variables keeps the reader in
    // a variable of its own. The name may contain a folder, as in out/classic.nc.
    nc_reader output(const std::string& name = "out.nc") const { return nc_reader(dir_ / name); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }
    // Names relative to the run's folder, with subfolders listed as entries too: a run into out/
    // gives both out and out/first.nc. The names are sorted because directory iteration promises
    // no order, and the tests compare the whole list to show that nothing else was left behind.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir_.path())) {
            names.push_back(fs::relative(entry.path(), dir_.path()).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    testing::temp_dir dir_;
    exe_result result_;
};

run_files one_cf_file(cf_layout layout = {}) {
    // Captures the layout by value: the returned function is called later, inside the constructor
    // of remap_run, when the parameter of this function no longer exists.
    return [=](const fs::path& dir) { write_cf_file(dir / "in.nc", layout); };
}

// What korva_use (korva_use_extrap when extrapolating) writes for one slice on the map: the
// slice alone in a file of the variable's type and missing-data attributes.
std::vector<double> korva_use_field(const weights_fixture& map, const std::vector<double>& slice,
                                    nc_type type,
                                    std::vector<testing::input_fixture::attribute> attributes,
                                    bool extrapolate) {
    // This is the reference for the field comparisons: a separate program run on a file that holds
    // one slice and has no time dimension, so its result cannot depend on how korva_remap walks
    // through levels, records or threads.
    testing::run_setup setup;
    setup.weights = map;
    setup.fromregular = true;
    setup.input.has_time = false;
    setup.input.values = slice;
    setup.input.type = type;
    setup.input.attributes = std::move(attributes);
    const testing::korva_run run(
        extrapolate ? testing::korva_use_extrap_exe() : testing::korva_use_exe(), setup);
    // EXPECT and not ASSERT, because the fatal assertions of GoogleTest return without a value and
    // so compile only in functions that return void.
    EXPECT_EQ(run.result().exit_status, 0) << run.result().output;
    return run.output().values("field");
}

// A field of korva_use as korva_remap writes it: the missing value as fill, a float rounded.
std::vector<double> as_written(std::vector<double> field, double fill, bool as_float) {
    for (double& value : field) {
        // The test against the missing value comes before the rounding, because a double rounded
        // to float may no longer equal M. After that the fill is rounded like any other value,
        // which leaves -999 as it is since a float holds it exactly.
        value = value == M ? fill : value;
        value = as_float ? static_cast<double>(static_cast<float>(value)) : value;
    }
    return field;
}

// Every remapped value of the output of the CF file against korva_use on its slice.
void expect_fields_of_korva_use(const nc_reader& out, const weights_fixture& map,
                                bool extrapolate) {
    // The slices are given the same missing-data attribute, in the same type, as the variables of
    // the CF file have. Otherwise korva_use would take -999 or 1e20 for data and the reference
    // would be wrong.
    const std::vector<testing::input_fixture::attribute> temp_fill{
        {"_FillValue", NC_FLOAT, {-999.0}}};
    const std::vector<testing::input_fixture::attribute> sal_missing{
        {"missing_value", NC_DOUBLE, {1e20}}};
    // Cells of one remapped level: the destination grid has 2 rows of 2 columns. Level k of a
    // variable fills positions 4k to 4k + 3 of its values.
    const std::size_t layer = 4;
    const std::vector<double> temp = out.values("temp"), sal = out.values("sal"),
                              topo = out.values("topo");
    for (std::size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("temp, level " + std::to_string(k));
        // The order of levels is the one write_cf_file uses, time k / 2 and depth k % 2. temp
        // stays a float, so korva_use's double is rounded once and its missing value becomes the
        // -999 of the input.
        const std::vector<double> want = as_written(
            korva_use_field(map, temp_level(k / 2, k % 2), NC_FLOAT, temp_fill, extrapolate),
            -999.0, true);
        EXPECT_TRUE(same_bits(
            std::vector<double>(temp.begin() + k * layer, temp.begin() + (k + 1) * layer), want));
    }
    for (std::size_t t = 0; t < 2; ++t) {
        SCOPED_TRACE("sal, level " + std::to_string(t));
        // sal is expected with M where cells are missing, not with the 1e20 of the input: the
        // output's missing_value is rewritten to match. A double needs no rounding.
        const std::vector<double> want = as_written(
            korva_use_field(map, sal_level(t), NC_DOUBLE, sal_missing, extrapolate), M, false);
        EXPECT_TRUE(same_bits(
            std::vector<double>(sal.begin() + t * layer, sal.begin() + (t + 1) * layer), want));
    }
    // An integer source gives a double result, so the expected field is compared without rounding
    // although the input was NC_INT.
    EXPECT_TRUE(same_bits(
        topo, as_written(korva_use_field(map, topo_level(), NC_INT, {}, extrapolate), M, false)));
}

TEST(KorvaRemap, EveryRemappedValueIsWhatKorvaUseWritesForItsSliceAtAnyThreadCount) {
    for (const bool extrapolate : {false, true}) {
        SCOPED_TRACE(extrapolate ? "--extrapolate" : "missing values");
        std::vector<std::string> args{"in.nc", "--output", "out.nc"};
        if (extrapolate) {
            args.push_back("--extrapolate");
        }
        // The single-threaded run is checked against korva_use. The run with three threads is then
        // compared with this one, which carries the check over to it without running korva_use
        // again.
        const remap_run one(second_order_map(), one_cf_file(), {.args = args, .threads = 1});
        ASSERT_EQ(one.result().exit_status, 0) << one.result().output;
        expect_fields_of_korva_use(one.output(), second_order_map(), extrapolate);
        const remap_run three(second_order_map(), one_cf_file(), {.args = args, .threads = 3});
        ASSERT_EQ(three.result().exit_status, 0) << three.result().output;
        // Compares whole files and not just fields. That works because both runs have the same
        // arguments and the same SOURCE_DATE_EPOCH, so even the history text agrees; KORVA_THREADS
        // is set in the environment and does not appear there.
        EXPECT_EQ(testing::read_text(one / "out.nc"), testing::read_text(three / "out.nc"));
    }
}

TEST(KorvaRemap, WritesTheDestinationGridsCoordinatesAndBoundsAndCopiesTheRest) {
    // Written as one argument with an equals sign, where other tests pass two arguments. The
    // history checked below has to repeat this spelling.
    const remap_run run(second_order_map(), one_cf_file(), {.args = {"in.nc", "--output=out.nc"}});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    const nc_reader in(run / "in.nc");
    using dims = std::vector<std::pair<std::string, std::size_t>>;
    // lat and lon keep their names and their places among the dimensions, but lon shrinks from the
    // 3 columns of the source to the 2 of the destination. The record dimension must still be
    // unlimited.
    EXPECT_EQ(out.dims(), (dims{{"time", 2}, {"depth", 2}, {"lat", 2}, {"lon", 2}, {"bnds", 2}}));
    EXPECT_EQ(out.unlimited_dim(), "time");
    // The numbers are netCDF's type codes: 4 is int, 5 float and 6 double. Three things differ
    // from the input: zonal is gone, topo has turned from int to double, and lat, lon and their
    // bounds hold the destination grid. The order is that of the input.
    const std::vector<std::string> vars{"time type 6 (time)",
                                        "time_bnds type 6 (time,bnds)",
                                        "depth type 5 (depth)",
                                        "lat type 6 (lat)",
                                        "lon type 6 (lon)",
                                        "lat_bnds type 6 (lat,bnds)",
                                        "lon_bnds type 6 (lon,bnds)",
                                        "temp type 5 (time,depth,lat,lon)",
                                        "sal type 6 (time,lat,lon)",
                                        "topo type 6 (lat,lon)",
                                        "station type 6 (time,depth)",
                                        "crs type 4 ()"};
    EXPECT_EQ(out.vars(), vars);

    // Centres and bounds as the weights file gives them, through radians, in degrees.
    EXPECT_TRUE(same_bits(out.values("lat"), {written_degrees(-5.0), written_degrees(5.0)}));
    EXPECT_TRUE(same_bits(out.values("lon"), {written_degrees(15.0), written_degrees(25.0)}));
    // Two bounds per row, with neighbouring rows sharing the value 0, so the shared bound has to
    // come out with the same bits both times.
    EXPECT_TRUE(same_bits(out.values("lat_bnds"), {written_degrees(-10.0), written_degrees(0.0),
                                                   written_degrees(0.0), written_degrees(10.0)}));
    EXPECT_TRUE(same_bits(out.values("lon_bnds"), {written_degrees(10.0), written_degrees(20.0),
                                                   written_degrees(20.0), written_degrees(30.0)}));
    for (const auto& [var, units, name, axis] :
         {std::tuple{"lat", "degrees_north", "latitude", "Y"},
          std::tuple{"lon", "degrees_east", "longitude", "X"}}) {
        EXPECT_EQ(out.text_att(var, "units"), units);
        EXPECT_EQ(out.text_att(var, "standard_name"), name);
        EXPECT_EQ(out.text_att(var, "axis"), axis);
        EXPECT_EQ(out.text_att(var, "bounds"), std::string(var) + "_bnds");
    }
    // In CF a bounds variable takes its units from the coordinate it belongs to, so none are
    // written on it.
    EXPECT_TRUE(out.atts("lat_bnds").empty());

    // The remapped variables' fill values first, of their own type; no coordinates for a
    // regular grid, no valid_range of the integers.
    EXPECT_EQ(out.atts("temp"),
              (std::vector<std::string>{"_FillValue type 5 length 1", "units type 2 length 4"}));
    EXPECT_EQ(out.double_att("temp", "_FillValue"), -999.0);
    EXPECT_EQ(out.atts("sal"), (std::vector<std::string>{"_FillValue type 6 length 1",
                                                         "missing_value type 6 length 1",
                                                         "long_name type 2 length 8"}));
    // The comparison is by bits because the fill must be the very value stored in missing cells; a
    // reader finds those by equality.
    EXPECT_EQ(testing::bits(out.double_att("sal", "_FillValue")), testing::bits(M));
    EXPECT_EQ(testing::bits(out.double_att("sal", "missing_value")), testing::bits(M));
    EXPECT_EQ(out.atts("topo"),
              (std::vector<std::string>{"_FillValue type 6 length 1", "units type 2 length 1"}));

    // The rest as it was, values and attributes.
    for (const std::string var : {"time", "time_bnds", "depth", "station", "crs"}) {
        SCOPED_TRACE(var);
        EXPECT_TRUE(same_bits(out.values(var), in.values(var)));
        EXPECT_EQ(out.atts(var), in.atts(var));
    }
    EXPECT_EQ(out.text_att("crs", "grid_mapping_name"), "latitude_longitude");
    EXPECT_EQ(out.text_att("", "title"), "a CF file of the tests");
    // The new entry goes on top and the older history follows after a line break. Its time stamp
    // is the epoch constant in UTC, and the command appears as the user typed it.
    EXPECT_EQ(out.text_att("", "history"),
              "2026-12-23T04:26:40Z: korva_remap --map map.nc in.nc --output=out.nc (korva " +
                  std::string(KORVA_VERSION) + ", map map.nc)\nmade by the tests");
    const std::string& lines = run.result().output;
    EXPECT_NE(lines.find("\n The variable zonal of the input file in.nc is left out: it lies on "
                         "a part of the source grid's dimensions (lat, lon)\n"),
              std::string::npos)
        << lines;
    // Seven levels are 4 of temp (2 times by 2 depths), 2 of sal and 1 of topo. The five copied
    // variables are time, time_bnds, depth, station and crs. The coordinates and bounds of the
    // grid are in neither count, nor is zonal, which was left out.
    EXPECT_EQ(testing::last_line(lines),
              " Remapped in.nc into out.nc: 7 levels of 3 variables, 5 variables copied");
}

// The values of the remapped variables of an output, to compare outputs of the same fields.
std::vector<std::vector<double>> remapped_values(const nc_reader& out) {
    // Covers the variables of write_cf_file that are remapped, always in the order temp, sal,
    // topo, so index v means the same variable in two results.
    return {out.values("temp"), out.values("sal"), out.values("topo")};
}

int format_of(const fs::path& path) {
    // Returns one of the NC_FORMAT_ codes found in the file itself. These are not the creation
    // flags such as NC_64BIT_OFFSET that nc_create takes, so the tests never compare the one kind
    // with the other.
    int ncid = -1, format = 0;
    testing::nc_ok(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open");
    testing::nc_ok(nc_inq_format(ncid, &format), "nc_inq_format");
    testing::nc_ok(nc_close(ncid), "nc_close");
    return format;
}

TEST(KorvaRemap, RemapsAFolderOfFilesOfEveryFormatIntoTheirOwnFormats) {
    // The name serves both as the label of the case and as the file name, in in/ and in out/. The
    // second value is the creation mode for the input; classic comes first and is the reference
    // for the values.
    const std::vector<std::pair<std::string, int>> formats = {
        {"classic", NC_CLOBBER},
        {"offset64", NC_CLOBBER | NC_64BIT_OFFSET},
        {"data64", NC_CLOBBER | NC_64BIT_DATA},
        {"netcdf4", NC_CLOBBER | NC_NETCDF4},
        {"netcdf4_classic", NC_CLOBBER | NC_NETCDF4 | NC_CLASSIC_MODEL}};
    const remap_run run(second_order_map(),
                        [&](const fs::path& dir) {
                            fs::create_directory(dir / "in");
                            // The output folder is made by the test, before the program runs.
                            fs::create_directory(dir / "out");
                            for (const auto& [name, mode] : formats) {
                                write_cf_file(dir / "in" / (name + ".nc"), {.mode = mode});
                            }
                        },
                        {.args = {"--output-dir", "out", "in/classic.nc", "in/offset64.nc",
                                  "in/data64.nc", "in/netcdf4.nc", "in/netcdf4_classic.nc"}});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const auto classic = remapped_values(run.output("out/classic.nc"));
    for (const auto& [name, mode] : formats) {
        SCOPED_TRACE(name);
        const fs::path out = run / ("out/" + name + ".nc");
        // No --format was given, so the format of the output has to be that of its own input, even
        // though one run handles five different ones.
        EXPECT_EQ(format_of(out), format_of(run / ("in/" + name + ".nc")));
        const auto values = remapped_values(nc_reader(out));
        for (std::size_t v = 0; v < values.size(); ++v) {
            EXPECT_TRUE(same_bits(values[v], classic[v])) << "variable " << v;
        }
        EXPECT_NE(run.result().output.find(" Remapped in/" + name + ".nc into out/" + name +
                                           ".nc: 7 levels"),
                  std::string::npos);
    }
    // In a netCDF-4 file, one level a chunk.
    int ncid = -1, varid = -1, storage = -1;
    // One entry for each dimension of temp: time, depth, lat, lon. The expected 1, 1, 2, 2 makes a
    // chunk exactly one horizontal level of the destination grid, which is also the unit that is
    // remapped.
    std::size_t chunks[4] = {};
    testing::nc_ok(nc_open((run / "out/netcdf4.nc").c_str(), NC_NOWRITE, &ncid), "nc_open");
    testing::nc_ok(nc_inq_varid(ncid, "temp", &varid), "nc_inq_varid");
    testing::nc_ok(nc_inq_var_chunking(ncid, varid, &storage, chunks), "nc_inq_var_chunking");
    nc_close(ncid);
    EXPECT_EQ(storage, NC_CHUNKED);
    EXPECT_EQ(std::vector<std::size_t>(chunks, chunks + 4), (std::vector<std::size_t>{1, 1, 2, 2}));
}

TEST(KorvaRemap, ReadsAFileWhoseRowsOrColumnsRunOtherwiseInTheGridsOrder) {
    // One set of options for all the runs here, so that they differ in nothing but the layout of
    // the input file.
    const run_options options{.args = {"in.nc", "--output", "out.nc"}};
    const remap_run in_order(second_order_map(), one_cf_file(), options);
    ASSERT_EQ(in_order.result().exit_status, 0) << in_order.result().output;
    // The layouts describe the same field in a different arrangement, so the remapped values must
    // be identical to those from the file in grid order, not merely close.
    const auto want = remapped_values(in_order.output());
    // Rows alone, columns alone, then both together, which would expose a row order and a column
    // shift being applied in the wrong combination.
    for (const cf_layout layout : {cf_layout{.north_to_south = true}, cf_layout{.shift = 2},
                                   cf_layout{.north_to_south = true, .shift = 1}}) {
        SCOPED_TRACE(::testing::Message()
                     << "north to south " << layout.north_to_south << ", shift " << layout.shift);
        const remap_run run(second_order_map(), one_cf_file(layout), options);
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        const auto values = remapped_values(run.output());
        for (std::size_t v = 0; v < values.size(); ++v) {
            EXPECT_TRUE(same_bits(values[v], want[v])) << "variable " << v;
        }
        const std::string& lines = run.result().output;
        // Compares two truth values: the note has to be there when the rows are reversed and has
        // to be absent when they are not. The note on the longitudes is tested the same way with
        // the shift.
        EXPECT_EQ(lines.find(" The latitudes lat of the input file in.nc run from 5 to -5, the "
                             "rows of the source grid from -5 to 5: its rows are read in the "
                             "grid's order\n") != std::string::npos,
                  layout.north_to_south)
            << lines;
        EXPECT_EQ(lines.find(" The longitudes lon of the input file in.nc start at") !=
                      std::string::npos,
                  layout.shift != 0)
            << lines;
    }
    // With shift 2 the first file column is grid column (0 + 2) % 3 = 2, at longitude 30, which
    // the file writes as 30 - 360 = -330. The message has to work back from there to a shift of 2.
    const remap_run shifted(second_order_map(), one_cf_file({.shift = 2}), options);
    EXPECT_NE(shifted.result().output.find(
                  " The longitudes lon of the input file in.nc start at -330, the columns of the "
                  "source grid at 10: the same columns shifted by 2: its columns are read from "
                  "the grid's first\n"),
              std::string::npos)
        << shifted.result().output;
}

TEST(KorvaRemap, ImportsAnotherGeneratorsMapAsKorvaImportDoes) {
    const run_options options{.args = {"in.nc", "--output", "out.nc"}};
    const remap_run korva_map(second_order_map(), one_cf_file(), options);
    ASSERT_EQ(korva_map.result().exit_status, 0) << korva_map.result().output;
    // The links and weights stay as they are. Without the attributes named in omit, and with
    // another wording of the method, the file is no longer recognised as korva's own and goes
    // through the import, yet the remapped values must not change by a single bit.
    weights_fixture generator = second_order_map();
    generator.map_method = "Conservative";
    generator.omit = {"conventions", "source_grid", "dest_grid"};
    const remap_run imported(generator, one_cf_file(), options);
    ASSERT_EQ(imported.result().exit_status, 0) << imported.result().output;
    const std::string& lines = imported.result().output;
    for (const std::string line :
         {" Reading weights file: map.nc", " Links in src_address, dst_address and remap_matrix",
          " Map method: conservative, from the attribute map_method 'Conservative'", " Links: 7"}) {
        // The line breaks added around both texts make the search match a whole line, including
        // one at the very start of the output.
        EXPECT_NE(("\n" + lines).find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                              << lines;
    }
    const auto want = remapped_values(korva_map.output());
    const auto values = remapped_values(imported.output());
    for (std::size_t v = 0; v < values.size(); ++v) {
        EXPECT_TRUE(same_bits(values[v], want[v])) << "variable " << v;
    }
    // --normalization imports a map of korva's conventions too.
    const remap_run forced(
        second_order_map(), one_cf_file(),
        {.args = {"in.nc", "--output", "out.nc", "--normalization", "fracarea"}});
    // The report line tested next shows that the import was used: the option alone is enough to
    // trigger it, although the map still carries its conventions attribute.
    EXPECT_EQ(forced.result().exit_status, 0) << forced.result().output;
    EXPECT_NE(forced.result().output.find(" Reading weights file: map.nc\n"), std::string::npos);
}

// A file of the first-order map's source grid with variables of its own: var(lat, lon) of
// each name, type and attributes, in the grid's order, and one more variable if asked.
struct small_var {
    // An aggregate filled by position. The last two members have defaults, so most cases stop
    // after the attributes; naming other dims, such as y2 and x2 or lat alone, is how a test
    // places a variable elsewhere.
    std::string name;
    nc_type type;
    std::vector<double> values;
    std::vector<testing::input_fixture::attribute> attributes;
    std::vector<std::pair<std::string, std::string>> texts = {};
    std::vector<std::string> dims = {"lat", "lon"};
};

run_files small_file(std::vector<small_var> vars, std::string name = "in.nc") {
    // Copies the variables and the name into the function, since it runs after small_file has
    // returned.
    return [=](const fs::path& dir) {
        testing::nc_writer file(dir / name);
        file.dim("lat", ny);
        file.dim("lon", nx);
        // A second pair of dimensions with the same lengths as lat and lon. They are defined in
        // each file, used or not, and so also turn up among the dimensions of an output whose
        // variables never mention them.
        file.dim("y2", ny);
        file.dim("x2", nx);
        for (const small_var& v : vars) {
            file.var(v.name, v.type, v.dims);
            for (const auto& a : v.attributes) {
                file.double_att(v.name, a.name, a.values, a.type);
            }
            for (const auto& [att, text] : v.texts) {
                file.text_att(v.name, att, text);
            }
        }
        // A second pass over the same list, because all variables and attributes are defined
        // before the first value is written.
        for (const small_var& v : vars) {
            file.put(v.name, v.values);
        }
        file.close();
    };
}

TEST(KorvaRemap, UnpacksPackedAndUnsignedIntegersIntoDoubles) {
    // The first-order map: destination 1 = 0.5 * source 1 + 0.5 * source 2, 2 = source 3,
    // 3 = 0.75 * source 4 + 0.25 * source 5, 4 = source 6 (fracarea).
    // packed: 2, 4, -1, 6, 8, 10 with scale 0.5 and offset 10 are 11, 12, missing, 13, 14, 15:
    //   destination 1 = 11.5, 2 has no valid source: the fill unpacked, -1 * 0.5 + 10 = 9.5,
    //   3 = 0.75 * 13 + 0.25 * 14 = 13.25, 4 = 15.
    // flags: bytes -56, 1, ..., 5 read as unsigned are 200, 1, 2, 3, 4, 5:
    //   100.5, 2, 3.25, 5.
    const remap_run run(
        weights_fixture{},
        small_file({{"packed",
                     NC_SHORT,
                     {2, 4, -1, 6, 8, 10},
                     {{"scale_factor", NC_FLOAT, {0.5}},
                      {"add_offset", NC_DOUBLE, {10.0}},
                      {"_FillValue", NC_SHORT, {-1}},
                      {"valid_min", NC_SHORT, {0}}}},
                    {"flags", NC_BYTE, {-56, 1, 2, 3, 4, 5}, {}, {{"_Unsigned", "true"}}}}),
        {.args = {"in.nc", "--output", "out.nc"}});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    EXPECT_EQ(out.var_type("packed"), NC_DOUBLE);
    EXPECT_TRUE(same_bits(out.values("packed"), {11.5, 9.5, 13.25, 15.0}));
    // The scale, the offset and valid_min are gone. The values are already unpacked, so a reader
    // that found the old attributes would scale them a second time, and the limit was stated for
    // the packed numbers.
    EXPECT_EQ(out.atts("packed"), std::vector<std::string>{"_FillValue type 6 length 1"});
    // The fill of the input, -1, is unpacked with the same scale and offset as the data. It equals
    // the value stored in destination 2, so that cell still reads as missing.
    EXPECT_EQ(out.double_att("packed", "_FillValue"), 9.5);
    EXPECT_EQ(out.var_type("flags"), NC_DOUBLE);
    EXPECT_TRUE(same_bits(out.values("flags"), {100.5, 2.0, 3.25, 5.0}));
    // _Unsigned is dropped for the same reason: the bytes have been read as 0 to 255 and now stand
    // as doubles. The fill attribute appears although the input had none.
    EXPECT_EQ(out.atts("flags"), std::vector<std::string>{"_FillValue type 6 length 1"});
}

// The destination grid of the first-order map with the centre of cell 2 moved north by one
// degree: no longer of rows of one latitude.
weights_fixture irregular_destination() {
    weights_fixture map;
    // The index counts from 0, so 1 is the second cell. It shared the latitude -5 with the first
    // cell; now the row holds -5 and -4, and one latitude per row can no longer describe the grid.
    map.destination.center_lat[1] = -4.0;
    return map;
}

TEST(KorvaRemap, WritesTwoDimensionalCoordinatesForAnotherDestinationGrid) {
    // Here lat and lon are variables over both dimensions, with a value for each cell. f names
    // them in its coordinates attribute and g does not, so the output can be checked for both
    // cases.
    const run_files input =
        small_file({{"lat", NC_DOUBLE, {-5, -5, -5, 5, 5, 5}, {}, {{"units", "degrees_north"}}},
                    {"lon", NC_DOUBLE, {10, 20, 30, 10, 20, 30}, {}, {{"units", "degrees_east"}}},
                    {"f", NC_DOUBLE, {1, 2, 3, 4, 5, 6}, {}, {{"coordinates", "lon lat"}}},
                    {"g", NC_FLOAT, {1, 2, 3, 4, 5, 6}, {}}});
    const remap_run run(irregular_destination(), input, {.args = {"in.nc", "--output", "out.nc"}});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    const nc_reader out = run.output();
    using dims = std::vector<std::pair<std::string, std::size_t>>;
    // The dimensions lat and lon become y and x in the same places, because they no longer stand
    // for one coordinate each. nv counts the 4 corners of a cell; y2 and x2 come along unused from
    // the input.
    EXPECT_EQ(out.dims(), (dims{{"y", 2}, {"x", 2}, {"y2", 2}, {"x2", 3}, {"nv", 4}}));
    EXPECT_EQ(out.vars(), (std::vector<std::string>{
                              "lat type 6 (y,x)", "lon type 6 (y,x)", "lat_bnds type 6 (y,x,nv)",
                              "lon_bnds type 6 (y,x,nv)", "f type 6 (y,x)", "g type 5 (y,x)"}));
    // Binding the reference to a member of the returned temporary keeps the whole temporary alive
    // as long as the reference, so grid stays valid to the end of the test.
    const testing::grid_fixture& grid = irregular_destination().destination;
    std::vector<double> lat, lon, lat_bounds, lon_bounds;
    for (std::size_t c = 0; c < 4; ++c) {
        lat.push_back(written_degrees(grid.center_lat[c]));
        lon.push_back(written_degrees(grid.center_lon[c]));
    }
    // Four cells with four corners each, stored cell after cell: corner i of cell c, both counted
    // from 0, is at 4c + i, which is also the order of a variable over (y, x, nv).
    for (std::size_t k = 0; k < 16; ++k) {
        lat_bounds.push_back(written_degrees(grid.corner_lat[k]));
        lon_bounds.push_back(written_degrees(grid.corner_lon[k]));
    }
    EXPECT_TRUE(same_bits(out.values("lat"), lat));
    EXPECT_TRUE(same_bits(out.values("lon"), lon));
    EXPECT_TRUE(same_bits(out.values("lat_bnds"), lat_bounds));
    EXPECT_TRUE(same_bits(out.values("lon_bnds"), lon_bounds));
    // Unlike the coordinates of a regular grid, these have no axis attribute, since neither varies
    // along a single dimension. The lengths are those of degrees_north, latitude and lat_bnds.
    EXPECT_EQ(out.atts("lat"),
              (std::vector<std::string>{"units type 2 length 13", "standard_name type 2 length 8",
                                        "bounds type 2 length 8"}));
    // The source grid's coordinates named are the destination's.
    EXPECT_EQ(out.text_att("f", "coordinates"), "lat lon");
    // g named no coordinates in the input, but its new dimensions y and x say nothing about
    // position, so the attribute is added.
    EXPECT_EQ(out.text_att("g", "coordinates"), "lat lon");

    // A destination grid of cells.
    weights_fixture cells = irregular_destination();
    // The same four cells as a list with a single dimension. The two source dimensions of a
    // variable are then replaced by one, cell, and the bounds become (cell, nv).
    cells.destination.dims = {4};
    const remap_run on_cells(cells, input, {.args = {"in.nc", "--output", "out.nc"}});
    ASSERT_EQ(on_cells.result().exit_status, 0) << on_cells.result().output;
    EXPECT_EQ(on_cells.output().var_dims("lat_bnds"), (std::vector<std::string>{"cell", "nv"}));
    EXPECT_EQ(on_cells.output().var_dims("g"), std::vector<std::string>{"cell"});
}

TEST(KorvaRemap, ShowsItsProgressOnATerminalAndASummaryLineElsewhere) {
    const remap_run run(
        second_order_map(), one_cf_file(),
        {.args = {"in.nc", "--output", "out.nc"}, .error = testing::error_stream::terminal});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_NE(run.result().error.find("in.nc, sal: remapped 7 of 7 levels"), std::string::npos)
        << run.result().error;
    // When standard error is a terminal the progress shown there takes the place of the summary
    // line, which must not appear as well in the ordinary output.
    EXPECT_EQ(run.result().output.find("Remapped in.nc"), std::string::npos);
    const remap_run quiet(second_order_map(), one_cf_file(),
                          {.args = {"in.nc", "--output", "out.nc", "--quiet"},
                           .error = testing::error_stream::terminal});
    EXPECT_EQ(quiet.result().exit_status, 0);
    EXPECT_EQ(quiet.result().output, "");
    EXPECT_EQ(quiet.result().error, "");
    // The lines of the map's report are shown when it stops.
    weights_fixture unknown = second_order_map();
    // Both changes are needed to reach this stop: a method name that is not among the known ones,
    // and no conventions attribute, so that the map goes through the import, which has to identify
    // the method.
    unknown.map_method = "Patch";
    unknown.omit = {"conventions"};
    const remap_run stopped(unknown, one_cf_file(),
                            {.args = {"in.nc", "--output", "out.nc", "--quiet"}});
    EXPECT_EQ(stopped.result().exit_status, 1);
    // Searching backwards from position 0 can match at the very start or not at all, so this tests
    // that the output begins with the report, even with --quiet.
    EXPECT_EQ(stopped.result().output.rfind(" Reading weights file: map.nc\n", 0), 0u)
        << stopped.result().output;
    EXPECT_EQ(testing::last_line(stopped.result().output),
              "The map method of the weights file map.nc is not known: the attribute map_method "
              "'Patch' names none of the four. Give it with --method conservative, bilinear, "
              "bicubic or distwgt");
}

// A run that must end with status and the last line, leaving no file but those of files.
struct stop_case {
    // Cases are written by position, so the order of the members matters. The files and the map
    // come last and have defaults, which lets a case that fails on its arguments alone leave them
    // out.
    std::string label;
    run_options options;
    int status;
    std::string last_line;
    run_files files = one_cf_file();
    weights_fixture map = second_order_map();
};

// The last line after a usage error.
const std::string usage_line =
    "Usage: korva_remap --map MAP [--variables A,B] [--first-order] [--extrapolate] "
    "[--method conservative|bilinear|bicubic|distwgt] [--normalization none|destarea|fracarea] "
    "[--force] [--quiet] [--jobs N] [--keep-going] "
    "[--format classic|64bit-offset|64bit-data|netcdf4|netcdf4-classic] [--deflate 0-9] "
    "IN... (--output OUT | --output-dir DIR)";

TEST(KorvaRemap, StopsBeforeItWritesAnythingWithTheStatusOfTheStop) {
    weights_fixture bicubic = second_order_map();
    bicubic.map_method = "Bicubic remapping";
    bicubic.num_wts = 4;
    // Seven links with 4 weights each need 28 values, so the 21 there are get filled up with
    // zeros. The numbers themselves play no part, because the run has to stop before it uses them.
    bicubic.weights.resize(28, 0.0);
    // Moves the centre of source cell 5 from longitude 20 to 21, so its column no longer has one
    // longitude and the source grid stops being regular.
    bicubic.source.center_lon[4] = 21.0;
    const run_files two_grids =
        small_file({{"a", NC_DOUBLE, {1, 2, 3, 4, 5, 6}, {}},
                    {"b", NC_DOUBLE, {1, 2, 3, 4, 5, 6}, {}, {}, {"y2", "x2"}}});
    // A variable along lat alone: the file has dimensions of the right lengths, but no variable
    // that ends in both.
    const run_files off_grid = small_file({{"a", NC_DOUBLE, {1, 2}, {}, {}, {"lat"}}});
    // Status 2 marks an error in the use of the options and status 1 any other stop. The input
    // in.nc is written even for the case that asks for nope.nc, so the list of files expected at
    // the end is the same for all. The case with ./in.nc spells the same path differently, which a
    // comparison of the two strings would miss.
    const std::vector<stop_case> cases = {
        {"a variable the file lacks",
         {.args = {"in.nc", "--output", "out.nc", "--variables", "temp,tos"}},
         2,
         "korva_remap: --variables names tos, which the input file in.nc does not hold"},
        {"a variable off the grid",
         {.args = {"in.nc", "--output", "out.nc", "--variables=station"}},
         2,
         "korva_remap: --variables names station, whose last dimensions in the input file in.nc "
         "are not the source grid's 2 rows and 3 columns"},
        {"a coordinate of the grid",
         {.args = {"in.nc", "--output", "out.nc", "--variables=lat_bnds"}},
         2,
         "korva_remap: --variables names lat_bnds, a coordinate of the source grid in the input "
         "file in.nc, which the destination grid's coordinates replace"},
        {"no input file",
         {.args = {"nope.nc", "--output", "out.nc"}},
         1,
         testing::netcdf_line(ENOENT)},
        {"the output is the input",
         {.args = {"in.nc", "--output", "./in.nc"}},
         1,
         "The output file ./in.nc is the input file in.nc: choose another outfile"},
        {"the output folder is a file",
         {.args = {"in.nc", "--output-dir", "in.nc"}},
         1,
         "The output folder in.nc is not a folder"},
        {"a bicubic map on a grid not regular",
         {.args = {"in.nc", "--output", "out.nc"}},
         1,
         "              is not possible : We stop ",
         one_cf_file(),
         bicubic},
        {"SOURCE_DATE_EPOCH",
         {.args = {"in.nc", "--output", "out.nc"}, .epoch = "today"},
         1,
         "SOURCE_DATE_EPOCH must be a whole number from 0 to 253402300799, not "
         "'today'"},
        {"variables along two pairs of dimensions",
         {.args = {"in.nc", "--output", "out.nc"}},
         1,
         "The variables a and b of the input file in.nc lie on the source grid along other "
         "dimensions, (lat, lon) and (y2, x2): give those to remap with --variables",
         two_grids,
         weights_fixture{}},
        {"nothing on the grid",
         {.args = {"in.nc", "--output", "out.nc"}},
         1,
         "No variable of the input file in.nc has the source grid's 2 rows and 3 columns as its "
         "last dimensions: there is nothing to remap",
         off_grid,
         weights_fixture{}},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.label);
        const remap_run run(c.map, c.files, c.options);
        EXPECT_EQ(run.result().exit_status, c.status) << run.result().output;
        const std::string& output = run.result().output;
        // After a usage error the message is followed by the usage line, so the last two lines are
        // compared; otherwise the message itself is the last.
        const std::string last =
            c.status == 2 ? testing::last_lines(output, 2) : testing::last_line(output);
        if (c.status == 2) {
            EXPECT_EQ(last, c.last_line + "\n" + usage_line);
        } else {
            EXPECT_EQ(last, c.last_line);
        }
        // The complete contents of the folder, so this rules out a finished output as well as a
        // temporary file left from a run that stopped halfway.
        EXPECT_EQ(run.files(), (std::vector<std::string>{"in.nc", "map.nc"}));
    }
}

TEST(KorvaRemap, AFileThatLacksAVariableAskedForStopsTheRunAfterTheFilesBeforeIt) {
    const run_files files = [](const fs::path& dir) {
        fs::create_directory(dir / "out");
        small_file({{"a", NC_DOUBLE, {1, 2, 3, 4, 5, 6}, {}}}, "first.nc")(dir);
        small_file({{"b", NC_DOUBLE, {1, 2, 3, 4, 5, 6}, {}}}, "second.nc")(dir);
    };
    // With one job the files are taken in the order given, so first.nc is certain to be finished
    // when second.nc turns out to lack the variable.
    const remap_run run(weights_fixture{}, files,
                        {.args = {"--jobs", "1", "--variables", "a", "first.nc", "second.nc",
                                  "--output-dir", "out"}});
    // Still the status of a usage error, although one file had been remapped by then. The output
    // of first.nc stays in the folder and nothing is left for second.nc.
    EXPECT_EQ(run.result().exit_status, 2);
    EXPECT_NE(run.result().output.find("\nkorva_remap: --variables names a, which the input file "
                                       "second.nc does not hold\n"),
              std::string::npos)
        << run.result().output;
    EXPECT_EQ(run.files(),
              (std::vector<std::string>{"first.nc", "map.nc", "out", "out/first.nc", "second.nc"}));
}

TEST(KorvaRemap, ANetcdf4FileKeepsItsCompressionItsChunksItsStringsAndItsUnsignedTypes) {
    const run_files input = [](const fs::path& dir) {
        testing::nc_writer file(dir / "in.nc", NC_CLOBBER | NC_NETCDF4);
        file.dim("lat", ny);
        file.dim("lon", nx);
        file.dim("n", 3);
        const int f = file.var("f", NC_DOUBLE, {"lat", "lon"});
        // The three numbers are shuffle on, deflate on and level 3, and the same three are read
        // back from the output at the end.
        testing::nc_ok(nc_def_var_deflate(file.id(), f, 1, 1, 3), "nc_def_var_deflate");
        const int names = file.var("names", NC_STRING, {"n"});
        const int counts = file.var("counts", NC_USHORT, {"n"});
        // A chunk of 2 along a dimension of 3: it matches neither the length nor a single value,
        // so finding it again in the output shows that it was carried over.
        const std::size_t chunk = 2;
        testing::nc_ok(nc_def_var_chunking(file.id(), counts, NC_CHUNKED, &chunk),
                       "nc_def_var_chunking");
        file.put("f", std::vector<double>{1, 2, 3, 4, 5, 6});
        // The empty string stands between two others, where losing it would shift or shorten the
        // list.
        const char* texts[3] = {"a", "", "a longer text"};
        testing::nc_ok(nc_put_var_string(file.id(), names, texts), "nc_put_var_string");
        // 65535 is the largest unsigned short and does not fit a signed one, so a copy through the
        // signed type would not return it unchanged.
        const unsigned short values[3] = {1, 65535, 7};
        testing::nc_ok(nc_put_var_ushort(file.id(), counts, values), "nc_put_var_ushort");
        file.close();
    };
    const remap_run run(weights_fixture{}, input, {.args = {"in.nc", "--output", "out.nc"}});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    int ncid = -1, f = -1, names = -1, counts = -1;
    testing::nc_ok(nc_open((run / "out.nc").c_str(), NC_NOWRITE, &ncid), "nc_open");
    testing::nc_ok(nc_inq_varid(ncid, "f", &f), "nc_inq_varid");
    testing::nc_ok(nc_inq_varid(ncid, "names", &names), "nc_inq_varid");
    testing::nc_ok(nc_inq_varid(ncid, "counts", &counts), "nc_inq_varid");
    int shuffle = 0, deflate = 0, level = 0, storage = 0;
    testing::nc_ok(nc_inq_var_deflate(ncid, f, &shuffle, &deflate, &level), "nc_inq_var_deflate");
    std::size_t chunk = 0;
    testing::nc_ok(nc_inq_var_chunking(ncid, counts, &storage, &chunk), "nc_inq_var_chunking");
    char* texts[3] = {};
    testing::nc_ok(nc_get_var_string(ncid, names, texts), "nc_get_var_string");
    // The strings are copied before nc_free_string gives back the memory that the netCDF library
    // allocated for them; after that call the pointers in texts must not be used.
    const std::vector<std::string> strings(texts, texts + 3);
    nc_free_string(3, texts);
    unsigned short values[3] = {};
    testing::nc_ok(nc_get_var_ushort(ncid, counts, values), "nc_get_var_ushort");
    nc_close(ncid);
    EXPECT_EQ(std::vector<int>({shuffle, deflate, level}), std::vector<int>({1, 1, 3}));
    EXPECT_EQ(std::pair(storage, chunk), std::pair(NC_CHUNKED, std::size_t{2}));
    EXPECT_EQ(strings, (std::vector<std::string>{"a", "", "a longer text"}));
    EXPECT_EQ(std::vector<unsigned short>(values, values + 3),
              (std::vector<unsigned short>{1, 65535, 7}));
    // The first-order map: 0.5 * 1 + 0.5 * 2, 3, 0.75 * 4 + 0.25 * 5, 6.
    EXPECT_TRUE(same_bits(run.output().values("f"), {1.5, 3.0, 4.25, 6.0}));
}

// The files of a folder in/, in layouts of their own, and a folder out/ for their outputs.
const std::vector<std::string> folder_files{"a.nc", "b.nc", "c.nc", "d.nc", "e.nc"};
void write_folder(const fs::path& dir) {
    fs::create_directory(dir / "in");
    fs::create_directory(dir / "out");
    // One layout for each name in folder_files, matched by index, so the two lists have to keep
    // the same length. They mix row orders, shifts and a second format, so files handled at the
    // same time need different treatment.
    const std::vector<cf_layout> layouts = {{},
                                            {.north_to_south = true},
                                            {.shift = 1},
                                            {.mode = NC_CLOBBER | NC_64BIT_OFFSET},
                                            {.north_to_south = true, .shift = 2}};
    for (std::size_t f = 0; f < folder_files.size(); ++f) {
        write_cf_file(dir / "in" / folder_files[f], layouts[f]);
    }
}

std::vector<std::string> folder_args(std::vector<std::string> options) {
    // The options come first, then the folder, then the five inputs. An input file that a test
    // places among its options is therefore ahead of the others on the command line.
    options.insert(options.end(), {"--output-dir", "out"});
    for (const std::string& name : folder_files) {
        options.push_back("in/" + name);
    }
    return options;
}

// The lines of output before the first that starts with start, then the blocks of lines that
// start there, sorted.
std::vector<std::string> blocks_of(const std::string& output, const std::string& start) {
    // The first block exists from the start and collects whatever precedes the first matching
    // line; it may stay empty. The sort begins after it, so it keeps its place while the blocks of
    // the files, which may end in any order, become comparable.
    std::vector<std::string> blocks(1);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(start, 0) == 0) {
            blocks.emplace_back();
        }
        blocks.back() += line + "\n";
    }
    std::sort(blocks.begin() + 1, blocks.end());
    return blocks;
}

// Each file's lines start with the note on its zonal mean.
const std::string file_lines_start = " The variable zonal of the input file";

TEST(KorvaRemap, RemapsFilesAtOnceIntoTheBytesOfOneAfterTheOther) {
    // Each run here has one thread, so --jobs is the only thing that varies and a difference can
    // come from nowhere else.
    const remap_run one(second_order_map(), write_folder,
                        {.args = folder_args({"--jobs", "1"}), .threads = 1});
    ASSERT_EQ(one.result().exit_status, 0) << one.result().output;
    const remap_run four(second_order_map(), write_folder,
                         {.args = folder_args({"--jobs", "4"}), .threads = 1});
    ASSERT_EQ(four.result().exit_status, 0) << four.result().output;
    // Each file's lines together, in the order the files end.
    EXPECT_EQ(blocks_of(four.result().output, file_lines_start),
              blocks_of(one.result().output, file_lines_start))
        << four.result().output;
    const remap_run quiet(second_order_map(), write_folder,
                          {.args = folder_args({"--jobs", "4", "--quiet"}), .threads = 1});
    EXPECT_EQ(quiet.result().exit_status, 0);
    EXPECT_EQ(quiet.result().output, "");
    for (const std::string& name : folder_files) {
        SCOPED_TRACE(name);
        // The history names the command, which differs in its --jobs alone.
        std::string bytes = testing::read_text(four / ("out/" + name));
        // Both texts have 8 characters, so replacing one by the other leaves the length of the
        // history and the position of everything behind it in the file unchanged. The assertion
        // before the replacement keeps it from running with npos.
        const std::size_t at = bytes.find("--jobs 4");
        ASSERT_NE(at, std::string::npos);
        bytes.replace(at, 8, "--jobs 1");
        EXPECT_EQ(bytes, testing::read_text(one / ("out/" + name)));
    }
}

// The folder with a damaged file first: a classic header cut short.
void write_folder_with_a_damaged_file(const fs::path& dir) {
    write_folder(dir);
    // The length 12 is given because the literal contains zero bytes; without it the string would
    // end at the first of them, after 4 characters. The file is not in folder_files, so no output
    // is expected for it.
    testing::write_text(dir / "in/bad.nc", std::string("CDF\x01\0\0\0\0\0\0\0\x0a", 12));
}

TEST(KorvaRemap, AFileThatStopsStopsTheOthersOrWithKeepGoingIsListedAtTheEnd) {
    const remap_run reference(second_order_map(), write_folder,
                              {.args = folder_args({"--jobs", "1"}), .threads = 1});
    ASSERT_EQ(reference.result().exit_status, 0) << reference.result().output;
    // Checks the files that are there against the run without the damaged input. Whether all five
    // must be there is up to the caller: a run that stops may have finished some of them, none or
    // all.
    const auto expect_complete_outputs = [&](const remap_run& run, bool all) {
        std::vector<std::string> written;
        for (const fs::directory_entry& entry : fs::directory_iterator(run / "out")) {
            written.push_back(entry.path().filename().string());
        }
        for (const std::string& name : written) {
            SCOPED_TRACE(name);
            // No temporary output is left: every file is one of the outputs, whole.
            ASSERT_NE(std::find(folder_files.begin(), folder_files.end(), name),
                      folder_files.end());
            nc_reader out(run / ("out/" + name));
            const auto values = remapped_values(out);
            const auto want = remapped_values(nc_reader(reference / ("out/" + name)));
            for (std::size_t v = 0; v < values.size(); ++v) {
                EXPECT_TRUE(same_bits(values[v], want[v])) << "variable " << v;
            }
        }
        if (all) {
            EXPECT_EQ(written.size(), folder_files.size());
        }
    };
    for (const std::string jobs : {"1", "3"}) {
        SCOPED_TRACE("--jobs " + jobs);
        // The damaged file comes first, so with one job the stop happens before any of the good
        // files is reached.
        const std::vector<std::string> options{"--jobs", jobs, "in/bad.nc"};
        const remap_run stopped(second_order_map(), write_folder_with_a_damaged_file,
                                {.args = folder_args(options), .threads = 1});
        EXPECT_EQ(stopped.result().exit_status, 1) << stopped.result().output;
        const std::string stop = "The file in/bad.nc is truncated: its netCDF header is cut short";
        const std::string named = stop + "\n The input file in/bad.nc was not remapped\n";
        // With one job the reason for the stop is the last line of the output. With several, a
        // line naming the file follows it, and lines of other files may come after that, so the
        // pair is searched for anywhere.
        if (jobs == "1") {
            EXPECT_EQ(testing::last_line(stopped.result().output), stop) << stopped.result().output;
        } else {
            EXPECT_NE(stopped.result().output.find(named), std::string::npos)
                << stopped.result().output;
        }
        expect_complete_outputs(stopped, false);

        std::vector<std::string> going_on = options;
        going_on.push_back("--keep-going");
        const remap_run kept(second_order_map(), write_folder_with_a_damaged_file,
                             {.args = folder_args(going_on), .threads = 1});
        // Going on does not turn the run into a success: the status remains 1 even though the
        // other five outputs are complete.
        EXPECT_EQ(kept.result().exit_status, 1) << kept.result().output;
        EXPECT_NE(kept.result().output.find(named), std::string::npos) << kept.result().output;
        // Six counts the damaged file and the five of folder_files.
        EXPECT_EQ(testing::last_line(kept.result().output),
                  " 1 of 6 input files were not remapped: in/bad.nc");
        expect_complete_outputs(kept, true);
    }
}

TEST(KorvaRemap, WritesTheFormatAskedForCompressedAtTheLevelAsked) {
    struct format_case {
        std::vector<std::string> options;
        int format;
        // Left empty for the formats that have no compression, which also tells the loop to skip
        // the checks on filters and chunks.
        std::vector<int> compression; // shuffle, deflate, level of temp in netCDF-4
    };
    // The input is classic and so not compressed, which is why netcdf4 without --deflate expects
    // 0, 0, 0, the same as an explicit level 0. From level 1 on shuffle is expected too.
    const std::vector<format_case> cases = {
        {{"--format", "classic"}, NC_FORMAT_CLASSIC, {}},
        {{"--format", "64bit-offset"}, NC_FORMAT_64BIT_OFFSET, {}},
        {{"--format=64bit-data"}, NC_FORMAT_CDF5, {}},
        {{"--format", "netcdf4"}, NC_FORMAT_NETCDF4, {0, 0, 0}},
        {{"--format", "netcdf4", "--deflate", "0"}, NC_FORMAT_NETCDF4, {0, 0, 0}},
        {{"--format", "netcdf4", "--deflate", "1"}, NC_FORMAT_NETCDF4, {1, 1, 1}},
        {{"--format", "netcdf4-classic", "--deflate=9"}, NC_FORMAT_NETCDF4_CLASSIC, {1, 1, 9}},
    };
    const run_options as_input{.args = {"in.nc", "--output", "out.nc"}};
    const remap_run classic(second_order_map(), one_cf_file(), as_input);
    ASSERT_EQ(classic.result().exit_status, 0) << classic.result().output;
    // A run without --format gives the values to compare with: the choice of format or compression
    // must not change a bit of them.
    const auto want = remapped_values(classic.output());
    for (const format_case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        std::vector<std::string> args = as_input.args;
        args.insert(args.end(), c.options.begin(), c.options.end());
        const remap_run run(second_order_map(), one_cf_file(), {.args = args});
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        EXPECT_EQ(format_of(run / "out.nc"), c.format);
        const auto values = remapped_values(run.output());
        for (std::size_t v = 0; v < values.size(); ++v) {
            EXPECT_TRUE(same_bits(values[v], want[v])) << "variable " << v;
        }
        if (c.compression.empty()) {
            continue;
        }
        int ncid = -1, varid = -1, shuffle = -1, deflate = -1, level = -1, storage = -1;
        std::size_t chunks[4] = {};
        testing::nc_ok(nc_open((run / "out.nc").c_str(), NC_NOWRITE, &ncid), "nc_open");
        testing::nc_ok(nc_inq_varid(ncid, "temp", &varid), "nc_inq_varid");
        testing::nc_ok(nc_inq_var_deflate(ncid, varid, &shuffle, &deflate, &level),
                       "nc_inq_var_deflate");
        testing::nc_ok(nc_inq_var_chunking(ncid, varid, &storage, chunks), "nc_inq_var_chunking");
        nc_close(ncid);
        EXPECT_EQ((std::vector<int>{shuffle, deflate, level}), c.compression);
        EXPECT_EQ(std::vector<std::size_t>(chunks, chunks + 4),
                  (std::vector<std::size_t>{1, 1, 2, 2}));
    }
}

// A netCDF-4 file of f(lat, lon) after a variable extra of the type, of the extents (of which
// the unlimited ones are 0), and as many copies of it as asked, extra1, extra2, ...
run_files netcdf4_file_with(nc_type type, std::vector<std::size_t> extents, int copies = 0) {
    return [=](const fs::path& dir) {
        testing::nc_writer file(dir / "in.nc", NC_CLOBBER | NC_NETCDF4);
        std::vector<std::string> dims;
        for (std::size_t d = 0; d < extents.size(); ++d) {
            dims.push_back("n" + std::to_string(d));
            // An extent of 0 stands for an unlimited dimension here, so this helper cannot make a
            // dimension with a fixed length of zero.
            file.dim(dims.back(), extents[d] == 0 ? NC_UNLIMITED : extents[d]);
        }
        file.dim("lat", ny);
        file.dim("lon", nx);
        file.var("extra", type, dims);
        for (int copy = 1; copy <= copies; ++copy) {
            file.var("extra" + std::to_string(copy), type, dims);
        }
        file.var("f", NC_DOUBLE, {"lat", "lon"});
        // f alone is given values. The extra variables are only defined, so the cases can state
        // sizes of several gigabytes without handing that much data to the library.
        file.put("f", std::vector<double>{1, 2, 3, 4, 5, 6});
        file.close();
    };
}

TEST(KorvaRemap, RefusesAFormatThatCannotHoldTheOutputBeforeItWritesIt) {
    const std::string doesnt_fit = "The output of the input file in.nc does not fit the format ";
    // f is defined after extra, so extra is not the last fixed variable, the one allowed to exceed
    // the size limit. In the case with two copies each variable takes 65536 * 24000 = 1572864000
    // bytes, fits by itself, and the third starts after 3145728000. In the case with records,
    // extra1 keeps extra from being the last record variable, and 4294967296 is 4 above the limit
    // of 64bit-offset, so the advice goes straight to 64bit-data.
    const std::vector<stop_case> cases = {
        {"an unsigned type",
         {.args = {"in.nc", "--output", "out.nc", "--format", "classic"}},
         1,
         "The variable extra of the input file in.nc is of the type ushort, which the format "
         "classic does not hold: use --format 64bit-data",
         netcdf4_file_with(NC_USHORT, {3}),
         weights_fixture{}},
        {"strings",
         {.args = {"in.nc", "--output", "out.nc", "--format", "64bit-data"}},
         1,
         "The variable extra of the input file in.nc is of the type string, which the format "
         "64bit-data does not hold: use --format netcdf4",
         netcdf4_file_with(NC_STRING, {3}),
         weights_fixture{}},
        {"two unlimited dimensions",
         {.args = {"in.nc", "--output", "out.nc", "--format", "netcdf4-classic"}},
         1,
         "The output of the input file in.nc would have 2 unlimited dimensions, which the format "
         "netcdf4-classic does not hold: use --format netcdf4",
         netcdf4_file_with(NC_INT, {0, 0}),
         weights_fixture{}},
        // 65536 * 40000 bytes: more than 2^31 - 4, less than 2^32 - 4.
        {"a variable too large for classic",
         {.args = {"in.nc", "--output", "out.nc", "--format", "classic"}},
         1,
         doesnt_fit + "classic: its variable extra takes 2621440000 bytes, more than the "
                      "2147483644 that only the last fixed variable of a file without records "
                      "may exceed: use --format 64bit-offset",
         netcdf4_file_with(NC_BYTE, {65536, 40000}),
         weights_fixture{}},
        // 65536 * 70000 bytes: more than 2^32 - 4.
        {"a variable too large for 64bit-offset",
         {.args = {"in.nc", "--output", "out.nc", "--format", "64bit-offset"}},
         1,
         doesnt_fit + "64bit-offset: its variable extra takes 4587520000 bytes, more than the "
                      "4294967292 that only the last fixed variable of a file without records "
                      "may exceed: use --format 64bit-data",
         netcdf4_file_with(NC_BYTE, {65536, 70000}),
         weights_fixture{}},
        // Three variables of 65536 * 24000 bytes: the third starts beyond 2^31 - 1.
        {"a variable beyond the offsets of classic",
         {.args = {"in.nc", "--output", "out.nc", "--format", "classic"}},
         1,
         doesnt_fit + "classic: its variable extra2 would start after 3145728000 bytes, beyond "
                      "the 2147483647 that the format addresses: use --format 64bit-offset",
         netcdf4_file_with(NC_BYTE, {65536, 24000}, 2),
         weights_fixture{}},
        // Records of 4 * 1024 * 1024 * 1024 bytes, more than 2^32 - 4, before another.
        {"a record too large for classic",
         {.args = {"in.nc", "--output", "out.nc", "--format", "classic"}},
         1,
         doesnt_fit + "classic: its variable extra takes 4294967296 bytes a record, more than "
                      "the 2147483644 that only the last record variable may exceed: use "
                      "--format 64bit-data",
         netcdf4_file_with(NC_INT, {0, 1024, 1024 * 1024}, 1),
         weights_fixture{}},
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.label);
        const remap_run run(c.map, c.files, c.options);
        EXPECT_EQ(run.result().exit_status, c.status) << run.result().output;
        EXPECT_EQ(testing::last_line(run.result().output), c.last_line);
        // The format has to be judged from the definitions of the input before an output is
        // created, so not even an incomplete file may be found next to the input and the map.
        EXPECT_EQ(run.files(), (std::vector<std::string>{"in.nc", "map.nc"}));
    }
}

} // namespace
} // namespace korva
