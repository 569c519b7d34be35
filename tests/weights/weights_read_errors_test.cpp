// Weights files the reader must refuse: missing items, variables of the wrong shape, and
// content the rest of the program could not use. Each stops with its message after the lines
// printed so far, and nothing is read or written outside an array.

#include "message_lines.hpp"
#include "nc_writer.hpp"
#include "run_exe.hpp"
#include "weights_read_fixture.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace korva {
namespace {

using testing::stop_reading;
using testing::weights_fixture;

// Changes only the convention of its own copy; write_weights then writes the same map under the
// other set of names, which lets a test run one fixture in both layouts.
weights_fixture kob(weights_fixture map) {
    map.conventions = "TELV-KOB";
    return map;
}

// The lines printed before the stop, by how far reading got.
enum class reached { nothing, title, grid_names };

// The stages are ordered, so each includes the lines of those before it: grid_names gives the
// title lines and the grid lines, title only the former, nothing an empty string.
std::string lines_until(reached where, const std::string& path, const weights_fixture& map) {
    std::string lines;
    if (where >= reached::title) {
        lines += " Reading remapping:" + map.title + "\n From file:" + path + "\n";
    }
    if (where >= reached::grid_names) {
        lines += "  \n Remapping between:" + map.source_grid_name + "\n and " + map.dest_grid_name +
                 "\n  \n";
    }
    return lines;
}

TEST(WeightsReadErrors, AMissingItemStopsThroughTheStatusCheckAfterTheLinesSoFar) {
    // status is the netCDF error of the failed lookup and also selects the wording expected below;
    // where tells how far the reader's output had got.
    struct missing_case {
        weights_fixture map;
        std::string omitted;
        int status;
        reached where;
    };
    weights_fixture three_weights;
    three_weights.num_wts = 3;
    // 3 weights for each of the 6 default links. In the other convention this count makes the
    // fixture write num_wgts1 and S2, which the last two cases leave out.
    three_weights.weights.assign(18, 0.25);
    // The order of reading shows in the stages: without title nothing is printed, the other global
    // attributes are needed before the grid names are printed, and dimensions and variables come
    // after them.
    const std::vector<missing_case> cases = {
        {weights_fixture{}, "title", NC_ENOTATT, reached::nothing},
        {weights_fixture{}, "normalization", NC_ENOTATT, reached::title},
        {weights_fixture{}, "map_method", NC_ENOTATT, reached::title},
        {weights_fixture{}, "conventions", NC_ENOTATT, reached::title},
        {weights_fixture{}, "source_grid", NC_ENOTATT, reached::title},
        {weights_fixture{}, "dest_grid", NC_ENOTATT, reached::title},
        {weights_fixture{}, "src_grid_size", NC_EBADDIM, reached::grid_names},
        {weights_fixture{}, "num_wgts", NC_EBADDIM, reached::grid_names},
        {weights_fixture{}, "src_grid_corner_lat", NC_ENOTVAR, reached::grid_names},
        {weights_fixture{}, "dst_grid_frac", NC_ENOTVAR, reached::grid_names},
        {weights_fixture{}, "remap_matrix", NC_ENOTVAR, reached::grid_names},
        {kob(weights_fixture{}), "domain_b", NC_ENOTATT, reached::title},
        {kob(weights_fixture{}), "n_s", NC_EBADDIM, reached::grid_names},
        {kob(weights_fixture{}), "yv_a", NC_ENOTVAR, reached::grid_names},
        {kob(weights_fixture{}), "col", NC_ENOTVAR, reached::grid_names},
        {kob(weights_fixture{}), "S", NC_ENOTVAR, reached::grid_names},
        {kob(three_weights), "num_wgts1", NC_EBADDIM, reached::grid_names},
        {kob(three_weights), "S2", NC_ENOTVAR, reached::grid_names},
    };
    for (missing_case c : cases) {
        SCOPED_TRACE(c.map.conventions + " without " + c.omitted);
        // An omitted dimension stays in the file under a suffixed name, so the variables over it
        // are still valid and only the lookup by name fails.
        c.map.omit = {c.omitted};
        const testing::stop_result got = stop_reading(c.map);
        const std::string doing = c.status == NC_ENOTATT   ? " Cannot read the attribute "
                                  : c.status == NC_EBADDIM ? " Cannot find the dimension "
                                                           : " Cannot find the variable ";
        // A file that lacks a decoded global attribute but holds links is told to be imported.
        const bool decoded = c.omitted == "title" || c.omitted == "normalization" ||
                             c.omitted == "map_method" || c.omitted == "conventions";
        // The hint about another generator belongs to the message, not to the printed output. A
        // missing grid name, such as domain_b, is also NC_ENOTATT but gets no hint.
        EXPECT_EQ(got.message, (decoded ? testing::other_generator_line(got.path) : "") + doing +
                                   c.omitted + " of the weights file " + got.path + "\n" +
                                   testing::netcdf_line(c.status));
        EXPECT_EQ(got.output, lines_until(c.where, got.path, c.map));
    }
}

TEST(WeightsReadErrors, AMissingUnitsAttributeOnALatitudeStops) {
    weights_fixture map;
    map.destination.corner_lat_units.reset();
    for (const weights_fixture& file : {map, kob(map)}) {
        const testing::stop_result got = stop_reading(file);
        const std::string var = file.conventions == "TELV-KOB" ? "yv_b" : "dst_grid_corner_lat";
        EXPECT_EQ(got.message, " Cannot read the attribute units of the variable " + var +
                                   " of the weights file " + got.path + "\n" +
                                   testing::netcdf_line(NC_ENOTATT))
            << file.conventions;
    }
    // Units on a longitude are never consulted, so they may be missing.
    weights_fixture no_lon_units;
    no_lon_units.source.center_lon_units.reset();
    no_lon_units.destination.corner_lon_units.reset();
    // read_weights_file records a test failure on a stop; the size 4 of the 2 x 2 destination
    // shows that reading got through.
    EXPECT_EQ(testing::read_weights_file(no_lon_units).weights.destination.size, 4);
}

TEST(WeightsReadErrors, EveryVariableIsLookedUpBeforeAnyIsRead) {
    // A unit warning would be printed while reading the source grid.
    weights_fixture map;
    map.source.center_lat_units = "Degrees";
    map.omit = {"dst_grid_frac"};
    const testing::stop_result got = stop_reading(map);
    EXPECT_EQ(got.message, " Cannot find the variable dst_grid_frac of the weights file " +
                               got.path + "\n" + testing::netcdf_line(NC_ENOTVAR));
    // No warning follows the grid names, although the source latitude has units that cause one:
    // the missing destination variable was noticed before the source grid was read.
    EXPECT_EQ(got.output, lines_until(reached::grid_names, got.path, map));
}

TEST(WeightsReadErrors, AVariableOfTheWrongShapeStopsBeforeItIsRead) {
    struct shape_case {
        weights_fixture map;
        std::string var;
        std::vector<std::string> dims;
        std::string message;
    };
    weights_fixture two_weights;
    two_weights.num_wts = 2;
    two_weights.weights.assign(12, 0.5);
    weights_fixture three_weights;
    three_weights.num_wts = 3;
    // 18 values are 3 for each of 6 links; S takes the first of each and S2 the other two, hence
    // the expected shapes (6) and (6, 2).
    three_weights.weights.assign(18, 0.5);
    // Two rules show in the messages. A one-dimensional target is checked by its number of values,
    // while corner arrays, remap_matrix and S2 need the exact shape: (4, 6) holds the same 24
    // values as (6, 4), and remap_matrix over (6) the same 6 as (6, 1), yet both stop. An empty
    // dims list makes a scalar, shown as ().
    const std::vector<shape_case> cases = {
        {weights_fixture{},
         "src_grid_imask",
         {"seven"},
         "The variable src_grid_imask has the shape (7) but must hold 6 values, as (6)"},
        {weights_fixture{},
         "src_grid_dims",
         {"three"},
         "The variable src_grid_dims has the shape (3) but must hold 2 values, as (2)"},
        {weights_fixture{},
         "dst_grid_area",
         {"two", "three"},
         "The variable dst_grid_area has the shape (2, 3) but must hold 4 values, as (4)"},
        {weights_fixture{},
         "dst_address",
         {},
         "The variable dst_address has the shape () but must hold 6 values, as (6)"},
        {weights_fixture{},
         "src_grid_corner_lat",
         {"src_grid_size", "three"},
         "The variable src_grid_corner_lat has the shape (6, 3) but must have the shape (6, 4)"},
        {weights_fixture{},
         "src_grid_corner_lon",
         {"src_grid_corners", "src_grid_size"},
         "The variable src_grid_corner_lon has the shape (4, 6) but must have the shape (6, 4)"},
        {two_weights,
         "remap_matrix",
         {"num_wgts", "num_links"},
         "The variable remap_matrix has the shape (2, 6) but must have the shape (6, 2)"},
        {weights_fixture{},
         "remap_matrix",
         {"num_links"},
         "The variable remap_matrix has the shape (6) but must have the shape (6, 1)"},
        {kob(weights_fixture{}),
         "S",
         {"n_s", "two"},
         "The variable S has the shape (6, 2) but must hold 6 values, as (6)"},
        {kob(three_weights),
         "S",
         {"seven"},
         "The variable S has the shape (7) but must hold 6 values, as (6)"},
        {kob(three_weights),
         "S2",
         {"n_s", "three"},
         "The variable S2 has the shape (6, 3) but must have the shape (6, 2)"},
        {kob(three_weights),
         "S2",
         {"two", "n_s"},
         "The variable S2 has the shape (2, 6) but must have the shape (6, 2)"},
    };
    for (shape_case c : cases) {
        SCOPED_TRACE(c.var);
        c.map.extra_dims = {{"two", 2}, {"three", 3}, {"seven", 7}};
        // Listing the variable in dims_of also makes write_weights cut or pad its values, so six
        // values over a length of seven still give a writable file.
        c.map.dims_of = {{c.var, c.dims}};
        EXPECT_EQ(stop_reading(c.map).message, c.message);
    }
}

TEST(WeightsReadErrors, AOneDimensionalTargetTakesAnyShapeOfTheRightCount) {
    weights_fixture map;
    // Zeros and ones are mixed so that a wrong order would show; 2 x 3 gives the required 6
    // values, and they come back in file order.
    map.source.mask = {1, 0, 0, 1, 1, 0};
    map.extra_dims = {{"two", 2}, {"three", 3}};
    map.dims_of = {{"src_grid_imask", {"two", "three"}}};
    EXPECT_EQ(testing::read_weights_file(map).weights.source.mask,
              (std::vector<std::uint8_t>{1, 0, 0, 1, 1, 0}));
}

TEST(WeightsReadErrors, ALinkAddressOutsideItsGridStopsNamingTheFirstBadLink) {
    struct address_case {
        std::vector<int> src, dst;
        std::string message;
    };
    // The second case has two bad links, 7 at link 2 and -1 at link 4, and expects the first. The
    // third uses the smallest int, from which even subtracting 1 for a 0-based index would
    // overflow; it is written as a difference because 2147483648 does not fit an int.
    const std::vector<address_case> cases = {
        {{1, 2, 0, 4, 5, 6},
         {1, 1, 2, 3, 3, 4},
         "Link 3 has the source address 0 in %s, "
         "outside the source grid's 1 to 6"},
        {{1, 7, 3, -1, 5, 6},
         {1, 1, 2, 3, 3, 4},
         "Link 2 has the source address 7 in %s, "
         "outside the source grid's 1 to 6"},
        {{1, 2, 3, 4, 5, -2147483647 - 1},
         {1, 1, 2, 3, 3, 4},
         "Link 6 has the source address -2147483648 in %s, outside the source grid's 1 to 6"},
        {{1, 2, 3, 4, 5, 6},
         {1, 1, 2, 3, 3, 5},
         "Link 6 has the destination address 5 in %d, "
         "outside the destination grid's 1 to 4"},
        {{1, 2, 3, 4, 5, 6},
         {0, 1, 2, 3, 3, 4},
         "Link 1 has the destination address 0 in %d, "
         "outside the destination grid's 1 to 4"},
    };
    for (const address_case& c : cases) {
        weights_fixture map;
        map.src_address = c.src;
        map.dst_address = c.dst;
        for (const auto& [file, src_var, dst_var] :
             {std::tuple{map, "src_address", "dst_address"}, std::tuple{kob(map), "col", "row"}}) {
            std::string message = c.message;
            // The markers are no printf formats: %s stands for the source variable's name and %d
            // for the destination's. Each message holds one marker, whose two characters are
            // replaced.
            const std::size_t at = message.find('%');
            message.replace(at, 2, message[at + 1] == 's' ? src_var : dst_var);
            EXPECT_EQ(stop_reading(file).message, message);
        }
    }
}

TEST(WeightsReadErrors, GridDimsMustDescribeTheGrid) {
    struct dims_case {
        std::vector<int> source_dims;
        std::string message;
    };
    // (-3, -2) multiplies to 6, so the sign must be checked apart from the product, and the first
    // negative extent is the one named, counting elements from 1. The rank is free: (6) and (1, 3,
    // 2) also have the product 6 and are accepted, which an empty message marks.
    const std::vector<dims_case> cases = {
        {{3, 3}, "The extents (3, 3) of src_grid_dims do not multiply to the source grid size 6"},
        {{6, 0}, "The extents (6, 0) of src_grid_dims do not multiply to the source grid size 6"},
        {{-3, -2}, "The source grid has the negative extent -3 in element 1 of src_grid_dims"},
        {{3, 2, -1}, "The source grid has the negative extent -1 in element 3 of src_grid_dims"},
        {{6}, ""},
        {{1, 3, 2}, ""},
    };
    for (const dims_case& c : cases) {
        weights_fixture map;
        map.source.dims = c.source_dims;
        if (c.message.empty()) {
            const testing::read_result got = testing::read_weights_file(map);
            EXPECT_EQ(got.weights.source.dims, c.source_dims);
            EXPECT_EQ(got.weights.source.rank, static_cast<int>(c.source_dims.size()));
        } else {
            EXPECT_EQ(stop_reading(map).message, c.message);
        }
    }
    weights_fixture destination;
    destination.destination.dims = {2, 3};
    EXPECT_EQ(stop_reading(kob(destination)).message,
              "The extents (2, 3) of dst_grid_dims do not multiply to the destination grid "
              "size 4");
}

// Files with several empty dimensions need the netCDF-4 format, which allows more than one
// unlimited dimension.
weights_fixture without_links(weights_fixture map) {
    map.mode = NC_CLOBBER | NC_NETCDF4;
    // The three lists are emptied together: num_links comes from src_address, and write_weights
    // throws when the other two do not fit it.
    map.src_address.clear();
    map.dst_address.clear();
    map.weights.clear();
    return map;
}

TEST(WeightsReadErrors, AGridOfRankZeroStops) {
    weights_fixture map = without_links(weights_fixture{});
    // The rank is the length of dims, so this gives dst_grid_rank the length 0 next to the empty
    // num_links: two unlimited dimensions in one file.
    map.destination.dims.clear();
    for (const weights_fixture& file : {map, kob(map)}) {
        EXPECT_EQ(stop_reading(file).message, "The destination grid has the rank 0 "
                                              "(dst_grid_rank); a grid needs at least one "
                                              "dimension");
    }
}

TEST(WeightsReadErrors, AProductOfExtentsThatOverflowsIsNotTakenForTheSize) {
    // 65536^4 wraps to 0 in 32 and in 64 bits, the size of this empty grid.
    weights_fixture map = without_links(weights_fixture{});
    // No cell is added, so the size is 0 and the per-cell arrays are empty. The map has no links,
    // as no source address could be valid in such a grid.
    map.source = testing::regular_grid(0, 0, 0, 0, 1);
    map.source.dims = {65536, 65536, 65536, 65536};
    EXPECT_EQ(stop_reading(map).message, "The extents (65536, 65536, 65536, 65536) of "
                                         "src_grid_dims do not multiply to the source grid "
                                         "size 0");
}

TEST(WeightsReadErrors, LinksWithoutWeightsStopBeforeAnyWeightIsRead) {
    weights_fixture map;
    // num_wgts has the length 0 and is therefore unlimited, but it is the second dimension of
    // remap_matrix; the classic formats allow an unlimited dimension only in first place.
    map.mode = NC_CLOBBER | NC_NETCDF4;
    map.num_wts = 0;
    map.weights.clear();
    weights_fixture telv = kob(map);
    // Naming S's own dimension changes no shape but marks it as reshaped; without that, the empty
    // weights would not fit the 6 links and write_weights would throw.
    telv.dims_of = {{"S", {"n_s"}}}; // S still holds a value per link, padded with zeros
    for (const weights_fixture& file : {map, telv}) {
        const testing::stop_result got = stop_reading(file);
        EXPECT_EQ(got.message,
                  "The link list has 6 links but num_wgts is 0: each link needs at least one "
                  "weight");
        EXPECT_EQ(got.output, lines_until(reached::grid_names, got.path, file));
    }
    // Without links, no weight is needed.
    EXPECT_EQ(testing::read_weights_file(without_links(map)).weights.links.num_wts, 0);
}

TEST(WeightsReadErrors, ADimensionBeyondThe32BitCountsStops) {
    testing::temp_dir dir;
    const std::string path = (dir / "weights.nc").string();
    {
        // Written directly because a weights_fixture takes a grid size from the length of its
        // mask, which would need 3000000000 elements. No variable is defined, so the file stays
        // small.
        testing::nc_writer file(path, NC_CLOBBER | NC_64BIT_DATA);
        for (const auto& [name, value] : {std::pair{"title", "t"},
                                          {"normalization", "none"},
                                          {"map_method", "Bilinear remapping"},
                                          {"conventions", "KORVA"},
                                          {"source_grid", "a"},
                                          {"dest_grid", "b"}}) {
            file.global_text_att(name, value);
        }
        // Over 2147483647, the largest signed 32-bit value, though still below 2^32. The six
        // attributes above are there so that the reader gets as far as the dimensions.
        file.dim("src_grid_size", 3000000000);
        file.close();
    }
    EXPECT_EQ(testing::stop_reading_file(path).message,
              "The dimension src_grid_size has the length 3000000000, more "
              "than the largest count 2147483647");
}

TEST(WeightsReadErrors, AFileThatIsNotNetcdfStopsThroughTheStatusCheck) {
    testing::temp_dir dir;
    testing::write_text(dir / "weights.nc", "not a netCDF file\n");
    const std::string path = (dir / "weights.nc").string();
    const testing::stop_result got = testing::stop_reading_file(path);
    EXPECT_EQ(got.message,
              " Cannot open the weights file " + path + "\n" + testing::netcdf_line(NC_ENOTNC));
    EXPECT_EQ(got.output, "");
}

TEST(WeightsReadErrors, TheProgramsEndWithTheMessageAndStatusOne) {
    testing::temp_dir dir;
    weights_fixture map;
    map.dst_address = {1, 1, 2, 3, 3, 9};
    testing::write_weights(dir / "w.nc", map);
    // The file names in this input are relative, so they resolve only with dir as the working
    // directory.
    testing::write_text(dir / "korva_use_in",
                        "&remap_inputs remap_wgt='w.nc' infile='in.nc' var='sst' "
                        "fromregular=.false. outfile='out.nc' /\n");
    for (const auto& exe : {testing::korva_use_exe(), testing::korva_use_extrap_exe()}) {
        const testing::exe_result result = testing::run_exe(exe, dir.path());
        EXPECT_EQ(result.exit_status, 1) << exe;
        // Only the end is compared, so lines a program prints earlier do not matter, but nothing
        // may follow the message.
        const std::string last = "\n Remapping between:source 3x2\n and destination 2x2\n  \n"
                                 "Link 6 has the destination address 9 in dst_address, outside "
                                 "the destination grid's 1 to 4\n";
        // Checked first because the sizes are unsigned: on shorter output the subtraction below
        // would wrap and substr would throw.
        ASSERT_GE(result.output.size(), last.size()) << result.output;
        EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last);
    }
}

} // namespace
} // namespace korva
