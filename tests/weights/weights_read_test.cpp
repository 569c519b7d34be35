// Reading valid weights files: the state both conventions fill, the units and mask rules, and
// the decoding of the global attributes with the lines printed on the way.

#include "angles.hpp"
#include "import_flow.hpp"
#include "weights_read_fixture.hpp"

#include <optional>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <utility>

namespace korva {
namespace {

using testing::read_weights_file;
using testing::stop_reading;
using testing::weights_fixture;

// These tests describe a small remapping as a weights_fixture, change the few fields a case is
// about, have it written as a netCDF file and compare what is read back. Many run the same content
// under both conventions, the default one and the one kob selects, and expect the same result.
// Expected numbers are derived from the fixture's stored values through times and bytes, and
// doubles are compared exactly. The tests share no state, but several rest on the fixture's
// defaults: a 3x2 source, a 2x2 destination, and six links of one weight. Changing a default
// therefore changes what they must expect.
constexpr double deg = testing::degrees_to_radians;

// Does one multiplication per value, because the results are compared bit for bit: a factor
// applied in two steps could round differently. A factor of 1.0 returns the values unchanged, so
// unconverted cases can use the same call.
std::vector<double> times(const std::vector<double>& values, double factor) {
    std::vector<double> result;
    for (const double v : values) {
        result.push_back(v * factor);
    }
    return result;
}

// The iterator constructor converts each int to a byte, modulo 256, so the arguments should stay
// within 0 to 255.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    return std::vector<std::uint8_t>(values.begin(), values.end());
}

// Takes its argument by value, so the caller's fixture keeps its own convention and map and
// kob(map) can stand side by side in one loop.
weights_fixture kob(weights_fixture map) {
    map.conventions = "TELV-KOB";
    return map;
}

TEST(WeightsRead, FillsTheStateFromAPackageConventionFile) {
    const weights_fixture map;
    const testing::read_result got = read_weights_file(map);

    EXPECT_EQ(got.weights.title, "korva test map");
    EXPECT_EQ(got.weights.norm_opt, 3);
    EXPECT_EQ(got.weights.map_type, 1);
    // The output is compared as a whole, so one additional or reordered line fails here. The path
    // is taken from the result since it is not a fixed text.
    EXPECT_EQ(got.output, " Reading remapping:korva test map\n"
                          " From file:" +
                              got.path +
                              "\n"
                              "  \n"
                              " Remapping between:source 3x2\n"
                              " and destination 2x2\n"
                              "  \n");

    const grid_description& src = got.weights.source;
    const grid_description& dst = got.weights.destination;
    EXPECT_EQ(src.size, 6);
    EXPECT_EQ(dst.size, 4);
    EXPECT_EQ(src.rank, 2);
    EXPECT_EQ(dst.rank, 2);
    EXPECT_EQ(src.corners, 4);
    EXPECT_EQ(dst.corners, 4);
    EXPECT_EQ(src.dims, (std::vector<std::int32_t>{3, 2}));
    EXPECT_EQ(dst.dims, (std::vector<std::int32_t>{2, 2}));
    // The centres are stored in degrees and held in radians, with longitude varying fastest: the
    // first three cells share latitude -5.
    EXPECT_EQ(src.center_lat, times({-5, -5, -5, 5, 5, 5}, deg));
    EXPECT_EQ(src.center_lon, times({10, 20, 30, 10, 20, 30}, deg));
    EXPECT_EQ(dst.center_lat, times({-5, -5, 5, 5}, deg));
    EXPECT_EQ(dst.center_lon, times({15, 25, 15, 25}, deg));
    EXPECT_EQ(src.area, std::vector<double>(6, 1.0));
    EXPECT_EQ(dst.frac, std::vector<double>(4, 1.0));
    EXPECT_EQ(src.mask, std::vector<std::uint8_t>(6, 1));
    EXPECT_EQ(dst.mask, std::vector<std::uint8_t>(4, 1));
    // The text is kept as stored although the centres above are already radians, so it does not
    // tell the unit of the held arrays.
    EXPECT_EQ(src.units, "degrees");

    const remap_links& links = got.weights.links;
    EXPECT_EQ(links.num_links, 6);
    EXPECT_EQ(links.num_wts, 1);
    EXPECT_EQ(links.source, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    // Cells count from zero in the state. Links 0 and 1 both feed destination cell 0 with 0.5
    // each, and links 3 and 4 feed cell 2 with 0.75 and 0.25, so the weights of each destination
    // cell add up to 1.
    EXPECT_EQ(links.destination, (std::vector<std::int32_t>{0, 0, 1, 2, 2, 3}));
    EXPECT_EQ(links.weights, (std::vector<double>{0.5, 0.5, 1.0, 0.75, 0.25, 1.0}));
}

TEST(WeightsRead, BothConventionsGiveTheSameStateForTheSameContent) {
    struct weights_case {
        int num_wts;
        std::size_t links;
    };
    // The cases cover one to four weights per link, and for three weights both a single link and
    // several, since the layout of the weights depends on both counts.
    for (const weights_case c : {weights_case{1, 5}, weights_case{2, 5}, weights_case{3, 1},
                                 weights_case{3, 6}, weights_case{4, 5}}) {
        SCOPED_TRACE("num_wts " + std::to_string(c.num_wts) + ", links " + std::to_string(c.links));
        weights_fixture map;
        map.num_wts = c.num_wts;
        map.src_address.clear();
        map.dst_address.clear();
        map.weights.clear();
        std::vector<double> expected;
        for (std::size_t n = 0; n < c.links; ++n) {
            // The addresses are stored counting from one and wrap at the grid sizes, 6 and 4, to
            // stay valid for any link count: the fifth link (n = 4) joins source 5 to destination
            // 1.
            map.src_address.push_back(static_cast<int>(n % 6) + 1);
            map.dst_address.push_back(static_cast<int>(n % 4) + 1);
            // The numbers are distinct within a case, so a swapped or shifted weight shows: with
            // three weights, the second link gets 2.1, 2.2 and 2.3.
            for (int k = 0; k < c.num_wts; ++k) {
                // Weight k + 1 of link n + 1 is (n + 1) + (k + 1) / 10.
                map.weights.push_back(static_cast<double>(n + 1) + (k + 1) / 10.0);
            }
        }
        expected = map.weights;
        const testing::read_result korva = read_weights_file(map);
        const testing::read_result telv = read_weights_file(kob(map));
        EXPECT_EQ(korva.weights.links.weights, expected);
        // This only shows that the two readings agree. The comparison with expected before it ties
        // the first to known numbers, and through it the second.
        EXPECT_EQ(testing::members(korva.weights), testing::members(telv.weights));
    }
}

// Weight k of link n, both counted from zero, must be at n * 3 + k: the second link's weights
// 0.25, -0.3 and 0.4 are elements 3 to 5. The destinations 4 and 1 come back as 3 and 0, so links
// keep the file's order and are not sorted.
TEST(WeightsRead, ThreeWeightsOfALinkAreContiguous) {
    weights_fixture map;
    map.num_wts = 3;
    map.src_address = {2, 5};
    map.dst_address = {4, 1};
    map.weights = {0.5, 0.1, 0.2, 0.25, -0.3, 0.4};
    for (const weights_fixture& file : {map, kob(map)}) {
        const testing::read_result got = read_weights_file(file);
        EXPECT_EQ(got.weights.links.num_wts, 3) << file.conventions;
        EXPECT_EQ(got.weights.links.weights, map.weights) << file.conventions;
        EXPECT_EQ(got.weights.links.source, (std::vector<std::int32_t>{1, 4})) << file.conventions;
        EXPECT_EQ(got.weights.links.destination, (std::vector<std::int32_t>{3, 0}))
            << file.conventions;
    }
}

TEST(WeightsRead, SecondConventionWithOneWeightNeedsNoLaterWeightsAndIgnoresThem) {
    // The default file has one weight per link and neither num_wgts1 nor S2.
    const testing::read_result plain = read_weights_file(kob(weights_fixture{}));
    EXPECT_EQ(plain.weights.links.weights, weights_fixture{}.weights);

    weights_fixture with_s2 = kob(weights_fixture{});
    with_s2.extra_dims = {{"num_wgts1", 2}};
    // Twelve values are six links times two. The 9.0 differs from all the real weights, so any of
    // them reaching the state would be noticed.
    with_s2.extra_vars = {{"S2", {"n_s", "num_wgts1"}, std::vector<double>(12, 9.0)}};
    const testing::read_result got = read_weights_file(with_s2);
    EXPECT_EQ(got.weights.links.num_wts, 1);
    EXPECT_EQ(got.weights.links.weights, weights_fixture{}.weights);
}

TEST(WeightsRead, ALinkCountOfZeroGivesEmptyLinkArrays) {
    weights_fixture map;
    map.src_address.clear();
    map.dst_address.clear();
    map.weights.clear();
    for (const weights_fixture& file : {map, kob(map)}) {
        const testing::read_result got = read_weights_file(file);
        EXPECT_EQ(got.weights.links.num_links, 0) << file.conventions;
        // The number of weights per link stays 1 although there are no weights, so it cannot be
        // worked out by dividing the array's length by the link count.
        EXPECT_EQ(got.weights.links.num_wts, 1) << file.conventions;
        EXPECT_TRUE(got.weights.links.source.empty()) << file.conventions;
        EXPECT_TRUE(got.weights.links.destination.empty()) << file.conventions;
        EXPECT_TRUE(got.weights.links.weights.empty()) << file.conventions;
    }
}

TEST(WeightsRead, ValuesStoredInOtherTypesAreConverted) {
    weights_fixture map;
    map.source.mask = {1, 0, 1, 0, 1, 0};
    // The values -5.5 and 5.25 have exact float forms, as do the default weights such as 0.75, so
    // the exact comparisons hold after the trip through NC_FLOAT. A value such as 0.1 would come
    // back changed.
    map.source.center_lat = {-5.5, -5, -5, 5, 5, 5.25};
    map.types = {{"src_grid_imask", NC_BYTE},
                 {"src_grid_center_lat", NC_FLOAT},
                 {"src_address", NC_SHORT},
                 {"remap_matrix", NC_FLOAT}};
    const testing::read_result got = read_weights_file(map);
    EXPECT_EQ(got.weights.source.mask, bytes({1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(got.weights.source.center_lat, times({-5.5, -5, -5, 5, 5, 5.25}, deg));
    EXPECT_EQ(got.weights.links.source, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(got.weights.links.weights, map.weights);
}

TEST(WeightsRead, OnlyAStoredOneMakesACellTakePart) {
    weights_fixture map;
    // The values 2, -1 and 100 are not zero, yet they must give 0: the rule is equality with one,
    // not a test for nonzero.
    map.source.mask = {1, 0, 2, -1, 1, 100};
    map.destination.mask = {0, 1, 1, 3};
    for (const weights_fixture& file : {map, kob(map)}) {
        const testing::read_result got = read_weights_file(file);
        EXPECT_EQ(got.weights.source.mask, bytes({1, 0, 0, 0, 1, 0})) << file.conventions;
        EXPECT_EQ(got.weights.destination.mask, bytes({0, 1, 1, 0})) << file.conventions;
    }
}

// The units rule on the source centres: only the latitude's units count, and only their
// first seven characters.
TEST(WeightsRead, UnitsOfTheLatitudeDecideForBothArraysOfAPair) {
    struct units_case {
        std::string lat_units;
        std::optional<std::string> lon_units;
        bool converted;
        bool warned;
    };
    // Seven characters of "degrees_north" are "degrees", so it converts; those of " degrees" are "
    // degree", so it does not. Case counts, and "degree" is one character short. The explicit
    // length 9 keeps the two zero bytes in the string, which would otherwise end at the first.
    const std::vector<units_case> cases = {
        {"degrees", "degrees", true, false},
        {"degrees_north", "degrees_east", true, false},
        {"degrees   ", "degrees", true, false},
        {std::string("degrees\0\0", 9), "degrees", true, false},
        {"degreesXYZ", std::nullopt, true, false},
        {"degrees", "radians", true, false},
        {"radians", "degrees", false, false},
        {"radians_of_arc", "degrees", false, false},
        {"Degrees", "degrees", false, true},
        {"DEGREES", "degrees", false, true},
        {"degree", "degree", false, true},
        {" degrees", "degrees", false, true},
        {"deg", "deg", false, true},
        {"radian", "radian", false, true},
        {"", "", false, true},
    };
    for (const units_case& c : cases) {
        SCOPED_TRACE("units '" + c.lat_units + "'");
        weights_fixture map;
        map.source.center_lat_units = c.lat_units;
        map.source.center_lon_units = c.lon_units;
        for (const weights_fixture& file : {map, kob(map)}) {
            const testing::read_result got = read_weights_file(file);
            // Radians and unknown units both leave the values as stored; the warning alone tells
            // them apart.
            const double factor = c.converted ? deg : 1.0;
            EXPECT_EQ(got.weights.source.center_lat, times(map.source.center_lat, factor));
            EXPECT_EQ(got.weights.source.center_lon, times(map.source.center_lon, factor));
            // The corners keep their own units, degrees.
            EXPECT_EQ(got.weights.source.units, "degrees");
            const std::string warning = " unknown units supplied for grid1 center lat/lon: \n"
                                        " proceeding assuming radians\n";
            EXPECT_EQ(got.output.find(warning) != std::string::npos, c.warned) << got.output;
            // The first and last occurrence coincide when there is one warning, and both are npos
            // when there is none. So the pair warns at most once, not once per array, and the
            // corners add nothing.
            EXPECT_EQ(got.output.find("unknown units"), got.output.rfind("unknown units"));
        }
    }
}

TEST(WeightsRead, KeepsTheDestinationGridsCornersOnRequestConvertedAsItsCentres) {
    weights_fixture map;
    // Only the longitude is marked as radians here, yet both corner arrays must still be
    // converted, as the latitude says degrees. In in_radians the latitude changes too, and then
    // neither is.
    map.destination.corner_lon_units = "radians";
    weights_fixture in_radians = map;
    in_radians.destination.corner_lat_units = "radians";
    testing::temp_dir dir;
    for (const auto& [file, factor] :
         {std::pair{map, deg}, std::pair{kob(map), deg}, std::pair{in_radians, 1.0}}) {
        // Each round replaces the same file, so both reads below must come before the next write.
        write_weights(dir / "weights.nc", file);
        std::ostringstream out;
        const weights_file kept =
            read_weights(watch_netcdf_file((dir / "weights.nc").string(), "weights file"), out,
                         kept_corners::destination)
                .weights;
        EXPECT_EQ(kept.destination.corner_lat, times(map.destination.corner_lat, factor));
        EXPECT_EQ(kept.destination.corner_lon, times(map.destination.corner_lon, factor));
        EXPECT_TRUE(kept.source.corner_lat.empty());
        // Without the last argument no corners are kept, even for the destination.
        EXPECT_TRUE(read_weights((dir / "weights.nc").string(), out)
                        .weights.destination.corner_lat.empty());
    }
    // The import in memory keeps them alike.
    weights_fixture generator = map;
    // Without its conventions attribute the file does not count as one with the reader's
    // attributes, so it stands in for another generator's map.
    generator.omit = {"conventions"};
    write_weights(dir / "generator.nc", generator);
    import_options options;
    options.in = (dir / "generator.nc").string();
    std::ostringstream out;
    const weights_file imported = import_in_memory(options, out, kept_corners::destination).weights;
    EXPECT_EQ(imported.destination.corner_lat, times(map.destination.corner_lat, deg));
    EXPECT_EQ(imported.destination.corner_lon, times(map.destination.corner_lon, deg));
    EXPECT_TRUE(imported.source.corner_lon.empty());
}

TEST(WeightsRead, TellsAFileOfTheReadersAttributesFromAnotherGeneratorsMap) {
    testing::temp_dir dir;
    weights_fixture map;
    // Rewrites one file per call, so each answer belongs to the fixture just passed.
    const auto readable = [&](const weights_fixture& file) {
        write_weights(dir / "weights.nc", file);
        return has_reader_attributes(
            watch_netcdf_file((dir / "weights.nc").string(), "weights file"));
    };
    EXPECT_TRUE(readable(map));
    EXPECT_TRUE(readable(kob(map)));
    // Leaving out one attribute at a time shows that each of the four is needed by itself.
    for (const std::string attribute : {"title", "normalization", "map_method", "conventions"}) {
        weights_fixture without = map;
        without.omit = {attribute};
        EXPECT_FALSE(readable(without)) << attribute;
    }
    weights_fixture other = map;
    // Presence is not enough: the value must be a known one, and "Conservative" lacks the rest of
    // "Conservative remapping".
    other.map_method = "Conservative";
    EXPECT_FALSE(readable(other));
    // Starts again from map so that the convention is the sole difference and the answer cannot
    // come from the map method.
    other = map;
    other.conventions = "GRIDX";
    EXPECT_FALSE(readable(other));
}

TEST(WeightsRead, EachPairHasItsOwnUnitsAndWarning) {
    weights_fixture map;
    map.source.corner_lat_units = "radians";
    map.destination.center_lat_units = "Degrees";
    map.destination.corner_lat_units = "deg";
    for (const weights_fixture& file : {map, kob(map)}) {
        const testing::read_result got = read_weights_file(file);
        EXPECT_EQ(got.weights.source.center_lat, times(map.source.center_lat, deg));
        EXPECT_EQ(got.weights.destination.center_lon, map.destination.center_lon);
        // The units kept for a grid are those of its corner latitudes, not its centres, and an
        // unknown text such as "deg" is kept as it was stored.
        EXPECT_EQ(got.weights.source.units, "radians");
        EXPECT_EQ(got.weights.destination.units, "deg");
        const std::string end = " unknown units supplied for grid2 center lat/lon: \n"
                                " proceeding assuming radians\n"
                                " unknown units supplied for grid2 corner lat/lon: \n"
                                " proceeding assuming radians\n";
        // Must stop the test, not merely record a failure: with shorter output the unsigned
        // subtraction below would wrap and substr would throw.
        ASSERT_GE(got.output.size(), end.size());
        EXPECT_EQ(got.output.substr(got.output.size() - end.size()), end);
    }
}

TEST(WeightsRead, DecodesNormalizationAndMapMethodByExactMatch) {
    struct decode_case {
        std::string normalization;
        std::string map_method;
        std::int32_t norm_opt;
        std::int32_t map_type;
    };
    // Trailing blanks and a trailing zero byte do not count in the match: "none   " still gives 1.
    // The length 9 keeps the zero byte in the string.
    const std::vector<decode_case> cases = {
        {"none", "Conservative remapping", 1, 1},
        {"destarea", "Bilinear remapping", 2, 2},
        {"fracarea", "Bicubic remapping", 3, 3},
        {"none   ", "Distance weighted avg of nearest neighbors", 1, 4},
        {std::string("destarea\0", 9), "Bilinear remapping  ", 2, 2},
    };
    for (const decode_case& c : cases) {
        weights_fixture map;
        map.normalization = c.normalization;
        map.map_method = c.map_method;
        const testing::read_result got = read_weights_file(map);
        EXPECT_EQ(got.weights.norm_opt, c.norm_opt) << c.normalization;
        EXPECT_EQ(got.weights.map_type, c.map_type) << c.map_method;
    }
}

TEST(WeightsRead, AnInvalidDecodedValueStopsAfterTheFirstLines) {
    struct invalid_case {
        std::string normalization;
        std::string map_method;
        std::string conventions;
        // The last line printed before the stop, repeating the rejected text unchanged: " none"
        // leaves two blanks after the equals sign. An empty message marks a row that must be read
        // without a stop.
        std::string line;
        std::string message;
    };
    const std::vector<invalid_case> cases = {
        {"NONE", "Bilinear remapping", "KORVA", " normalize_opt = NONE\n",
         "Invalid normalization option"},
        {"None", "Bilinear remapping", "KORVA", " normalize_opt = None\n",
         "Invalid normalization option"},
        {" none", "Bilinear remapping", "KORVA", " normalize_opt =  none\n",
         "Invalid normalization option"},
        {"nonesuch", "Bilinear remapping", "KORVA", " normalize_opt = nonesuch\n",
         "Invalid normalization option"},
        {"none", "bilinear remapping", "KORVA", " map_type = bilinear remapping\n",
         "Invalid Map Type"},
        {"none", "Bilinear", "KORVA", " map_type = Bilinear\n", "Invalid Map Type"},
        // Both the map method and the convention are invalid: only the first is reported.
        {"none", "Conservative", "ZORBLAT", " map_type = Conservative\n", "Invalid Map Type"},
        {"none", "Bilinear remapping", "korva", " convention = korva\n",
         "unknown output file convention"},
        {"none", "Bilinear remapping", "KORVA  ", "", ""}, // valid: trailing blanks
        {"none", "Bilinear remapping", " KORVA", " convention =  KORVA\n",
         "unknown output file convention"},
    };
    for (const invalid_case& c : cases) {
        weights_fixture map;
        map.normalization = c.normalization;
        map.map_method = c.map_method;
        map.conventions = c.conventions;
        if (c.message.empty()) {
            EXPECT_EQ(read_weights_file(map).weights.map_type, 2);
            continue;
        }
        const testing::stop_result got = stop_reading(map);
        EXPECT_EQ(got.message, testing::other_generator_line(got.path) + c.message) << c.line;
        // The output ends with the rejected value, so the decoding stops before the lines that
        // name the two grids.
        EXPECT_EQ(got.output,
                  " Reading remapping:korva test map\n From file:" + got.path + "\n" + c.line);
    }
}

TEST(WeightsRead, TextAttributesAreReadAtTheirFullLength) {
    weights_fixture map;
    // Only the two trailing blanks are dropped, which leaves 154 characters; a short fixed buffer
    // would cut the text. In the grid name below, leading and inner blanks stay.
    map.title = std::string(150, 't') + " end  ";
    map.source_grid_name = "  source with inner  blanks";
    const testing::read_result got = read_weights_file(map);
    EXPECT_EQ(got.weights.title, std::string(150, 't') + " end");
    EXPECT_NE(got.output.find(" Remapping between:  source with inner  blanks\n"),
              std::string::npos);
}

} // namespace
} // namespace korva
