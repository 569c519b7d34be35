// korva_import run as a user runs it, on small weights files written here as other generators
// write them: links in either layout, no conventions or normalization attribute, no grid
// names, the method as a word of their own, a title of their own. The file it writes is read
// back item by item, and once applied by korva_use, whose output is compared with the
// original weights applied by the formula of the test.

#include "import_flow.hpp"
#include "korva_run.hpp"
#include "message_lines.hpp"
#include "nc_reader.hpp"
#include "output_checks.hpp"
#include "run_exe.hpp"
#include "temp_dir.hpp"
#include "weights_fixture.hpp"
#include "weights_read_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korva {
namespace {

namespace fs = std::filesystem;
using testing::exe_result;
using testing::nc_reader;
using testing::weights_fixture;

// Serves both as a layout for generator_map and as a value of --convention, so a comparison with
// it decides which item names a test expects in the file written.
const std::string kob = "TELV-KOB";

// A first-order conservative map of the fixture's grids as another generator writes it, in
// the package's layout ("KORVA") or the second one ("TELV-KOB"): the second without num_wgts
// (one weight per link) and without the rank dimensions.
weights_fixture generator_map(const std::string& layout) {
    weights_fixture map;
    map.conventions = layout;
    map.title = "a generator's map";
    map.map_method = "Conservative";
    // This replaces the whole set of omitted items. Without a normalization attribute the import
    // has to infer the normalisation from the row sums; a test that wants it stated erases the
    // name from the set again.
    map.omit = {"conventions", "normalization"};
    // The grid names are left out in either branch, under the attribute names of that layout, so
    // the import has to fall back on 'source grid' and 'destination grid'.
    if (layout == kob) {
        map.omit.insert({"domain_a", "domain_b", "num_wgts", "src_grid_rank", "dst_grid_rank"});
    } else {
        map.omit.insert({"source_grid", "dest_grid"});
    }
    return map;
}

// The destination grid's fractions and areas of the normalisation cases: a row sum is the
// fraction under destarea, 1 under fracarea, fraction times area under none:
//   cell        1     2     3     4
//   frac        0.5   1     0.25  1
//   frac * area 1     3     1     5
weights_fixture with_weights(std::vector<double> weights) {
    weights_fixture map = generator_map(kob);
    // These fractions and areas, like the weights below, are exact in binary. The row sums
    // therefore carry no rounding, and the report can be expected to show a largest deviation of
    // exactly 0.
    map.destination.frac = {0.5, 1.0, 0.25, 1.0};
    map.destination.area = {2.0, 3.0, 4.0, 5.0};
    map.weights = std::move(weights);
    return map;
}

// Links 1 and 2 reach cell 1, 3 cell 2, 4 and 5 cell 3, 6 cell 4.
const std::vector<double> destarea_weights{0.25, 0.25, 1.0, 0.1875, 0.0625, 1.0};
// Each is the destarea weight divided by the fraction of the cell its link reaches: for link 4,
// 0.1875 / 0.25 = 0.75.
const std::vector<double> fracarea_weights{0.5, 0.5, 1.0, 0.75, 0.25, 1.0};
// Each is the destarea weight times the area of its cell. In cells 1 and 3 fraction times area is
// 1 (0.5 * 2 and 0.25 * 4), so the weights there equal those of fracarea, and cells 2 and 4 alone
// tell the two apart.
const std::vector<double> none_weights{0.5, 0.5, 3.0, 0.75, 0.25, 5.0};
// Cell 1 agrees with destarea only, cell 2 with none only, cell 3 with fracarea and none,
// cell 4 with fracarea and destarea.
const std::vector<double> mixed_weights{0.25, 0.25, 3.0, 0.75, 0.25, 1.0};

// korva_import run in a fresh folder on map, written there as in.nc, with the arguments
// "in.nc out.nc" and options.
class import_run {
  public:
    // The constructor runs the program at once and judges nothing: a test looks at result()
    // itself, or hands the object to expect_stop. The options come after the two file names, and
    // the file names are relative to the folder the program runs in.
    import_run(const weights_fixture& map, const std::vector<std::string>& options) {
        write_weights(dir_ / "in.nc", map);
        std::vector<std::string> args{"in.nc", "out.nc"};
        args.insert(args.end(), options.begin(), options.end());
        result_ = testing::run_exe(testing::korva_import_exe(), dir_.path(), {.args = args});
    }

    const exe_result& result() const { return result_; }
    // Looks for the final name alone. A temporary file left behind would not show here; the tests
    // that list the folder look for that.
    bool wrote() const { return fs::exists(dir_ / "out.nc"); }
    // Opens out.nc anew at each call, so it needs a run that wrote the file. The usual order is to
    // assert exit status 0 first, which also prints the program's output when the run failed.
    nc_reader output() const { return nc_reader(dir_ / "out.nc"); }
    fs::path operator/(const std::string& name) const { return dir_ / name; }

  private:
    // A folder for each object, held as a member so that its files can still be opened through
    // operator/ and output() after the run.
    testing::temp_dir dir_;
    exe_result result_;
};

// The line has to match from end to end: ' Normalisation: none' is not found in ' Normalisation:
// none, from --normalization'. The line break put in front lets the first line match too; a last
// line without a line break is not found.
bool has_line(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// An import that must stop with message as its last line and write nothing.
void expect_stop(const import_run& run, const std::string& message) {
    // The program's output is attached to the checks of status and message, because a wrong stop
    // is hard to tell from the exit status alone.
    EXPECT_EQ(run.result().exit_status, 1) << run.result().output;
    EXPECT_EQ(testing::last_line(run.result().output), message) << run.result().output;
    EXPECT_FALSE(run.wrote());
}

template <class T>
std::vector<double> as_doubles(const std::vector<T>& values) {
    // Extents, masks and addresses are integers in the fixture, while nc_reader gives values to
    // compare as doubles. An int converts to double exactly, so the comparison loses nothing.
    return std::vector<double>(values.begin(), values.end());
}

// The names of the items of one grid in a convention, as the readers of korva_use look for
// them: extents, mask, centre lat and lon, corner lat and lon, area, fraction.
struct grid_names {
    // All members are strings and the tables below fill them by position, so two names in the
    // wrong order still compile. Keep latitude before longitude and the order of the members in
    // each table.
    std::string dims, mask, center_lat, center_lon, corner_lat, corner_lon, area, frac;
};
const grid_names korva_src{"src_grid_dims",       "src_grid_imask",      "src_grid_center_lat",
                           "src_grid_center_lon", "src_grid_corner_lat", "src_grid_corner_lon",
                           "src_grid_area",       "src_grid_frac"};
const grid_names korva_dst{"dst_grid_dims",       "dst_grid_imask",      "dst_grid_center_lat",
                           "dst_grid_center_lon", "dst_grid_corner_lat", "dst_grid_corner_lon",
                           "dst_grid_area",       "dst_grid_frac"};
// The extents keep their name in either convention; the other items carry the suffix _a for the
// source grid and _b for the destination grid, with y for latitude and x for longitude.
const grid_names kob_src{"src_grid_dims", "mask_a", "yc_a",   "xc_a",
                         "yv_a",          "xv_a",   "area_a", "frac_a"};
const grid_names kob_dst{"dst_grid_dims", "mask_b", "yc_b",   "xc_b",
                         "yv_b",          "xv_b",   "area_b", "frac_b"};

// The names belong to the convention of the file written, the grid to the fixture that was
// imported, so one function serves each pair of layout and convention.
void expect_same_grid(const nc_reader& out, const grid_names& names,
                      const testing::grid_fixture& grid) {
    EXPECT_EQ(out.values(names.dims), as_doubles(grid.dims));
    EXPECT_EQ(out.values(names.mask), as_doubles(grid.mask));
    // Real values are compared by their bits, since == takes -0.0 and 0.0 as equal and a tolerance
    // would hide a value that was recomputed on the way.
    EXPECT_TRUE(testing::same_bits(out.values(names.center_lat), grid.center_lat));
    EXPECT_TRUE(testing::same_bits(out.values(names.center_lon), grid.center_lon));
    EXPECT_TRUE(testing::same_bits(out.values(names.corner_lat), grid.corner_lat));
    EXPECT_TRUE(testing::same_bits(out.values(names.corner_lon), grid.corner_lon));
    EXPECT_TRUE(testing::same_bits(out.values(names.area), grid.area));
    EXPECT_TRUE(testing::same_bits(out.values(names.frac), grid.frac));
    // The four coordinates are expected in degrees, so this function suits fixtures that keep
    // their units; the test of the units checks radians itself.
    for (const std::string& var :
         {names.center_lat, names.center_lon, names.corner_lat, names.corner_lon}) {
        EXPECT_EQ(out.text_att(var, "units"), "degrees") << var;
    }
}

// One weight per link is tried in each of the four pairs of layout and convention, three weights
// in the two pairs that change the layout, where one matrix has to be split into S and S2 or put
// together from them.
TEST(KorvaImport, CarriesGridsAddressesAndWeightsOverUnchangedFromEitherLayoutToEither) {
    struct case_ {
        std::string layout, convention;
        int num_wts;
    };
    const std::vector<case_> cases{
        {"KORVA", "KORVA", 1}, {"KORVA", kob, 1}, {kob, "KORVA", 1},
        {kob, kob, 1},         {"KORVA", kob, 3}, {kob, "KORVA", 3},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.layout + " to " + c.convention + ", " + std::to_string(c.num_wts));
        weights_fixture map = generator_map(c.layout);
        if (c.num_wts == 3) {
            // With three weights per link the second layout has to state their number. In the
            // package's layout the dimension was not omitted, and erasing a name that is not in
            // the set changes nothing.
            map.omit.erase("num_wgts");
            map.num_wts = 3;
            // Three weights for each of six links, in link order. The first of each three are 0.5,
            // 0.5, 1.0, 0.75, 0.25 and 1.0, the set whose row sums are 1, so the normalisation can
            // be inferred as before. The -0.0 shows whether the sign of a zero survives.
            map.weights = {0.5,  0.1, 0.2, 0.5,  0.3, 0.4, 1.0, 0.0, -0.0,
                           0.75, 1.0, 2.0, 0.25, 3.0, 4.0, 1.0, 5.0, 6.0};
        }
        // Distinct values everywhere, so that an item written in the place of another shows.
        map.source.area = {1.5, 2.5, 3.5, 4.5, 5.5, 6.5};
        map.source.frac = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
        // Mask values other than 0 and 1 have to come through as they are, not turned into active
        // or inactive.
        map.source.mask = {1, 0, 1, 2, 1, -1};
        // Of the destination grid the mask alone is changed: the row sums are judged by its
        // fractions and areas, and other values there would alter the normalisation expected
        // below.
        map.destination.mask = {1, 1, 0, 1};
        const import_run run(map, {"--convention", c.convention});
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;

        const nc_reader out = run.output();
        EXPECT_EQ(out.text_att("", "title"), "a generator's map");
        // With fractions and areas of 1 all three normalisations fit the row sums, and the tie
        // goes to fracarea.
        EXPECT_EQ(out.text_att("", "normalization"), "fracarea");
        EXPECT_EQ(out.text_att("", "map_method"), "Conservative remapping");
        EXPECT_EQ(out.text_att("", "conventions"), c.convention);
        const bool to_kob = c.convention == kob;
        // The attribute that names a grid depends on the convention written, not on the layout
        // read.
        EXPECT_EQ(out.text_att("", to_kob ? "domain_a" : "source_grid"), "source grid");
        EXPECT_EQ(out.text_att("", to_kob ? "domain_b" : "dest_grid"), "destination grid");
        expect_same_grid(out, to_kob ? kob_src : korva_src, map.source);
        expect_same_grid(out, to_kob ? kob_dst : korva_dst, map.destination);
        EXPECT_EQ(out.values(to_kob ? "col" : "src_address"), as_doubles(map.src_address));
        EXPECT_EQ(out.values(to_kob ? "row" : "dst_address"), as_doubles(map.dst_address));
        if (!to_kob) {
            EXPECT_TRUE(testing::same_bits(out.values("remap_matrix"), map.weights));
        } else {
            // The expected S holds the first weight of each link and S2 the others, still in link
            // order. With three weights, k = 0, 3, 6 and so on go to first, and k = 1, 2, 4, 5 and
            // so on to later, which makes 6 and 12 values.
            std::vector<double> first, later;
            for (std::size_t k = 0; k < map.weights.size(); ++k) {
                (k % static_cast<std::size_t>(map.num_wts) == 0 ? first : later)
                    .push_back(map.weights[k]);
            }
            EXPECT_TRUE(testing::same_bits(out.values("S"), first));
            // With one weight per link nothing is left over for S2, so the variable is not asked
            // for.
            if (map.num_wts > 1) {
                EXPECT_TRUE(testing::same_bits(out.values("S2"), later));
            }
        }
    }
}

// The output is compared as a whole, so the order of the lines, their leading blanks and the
// format of the numbers are fixed here. The other tests look for single lines and need not change
// when a line is added.
TEST(KorvaImport, ReportsTheLayoutTheEvidenceAndTheSummary) {
    weights_fixture map = with_weights(destarea_weights);
    // No link into destination cell 4; link 6 goes to cell 3 instead.
    map.dst_address = {1, 1, 2, 3, 3, 3};
    // Cell 3 now gets 0.125 + 0.0625 + 0.0625 = 0.25, its fraction, so destarea fits every cell
    // that links reach. Cell 4 gets nothing and is left out of the count of agreeing cells, which
    // is why it says 3 and not 4.
    map.weights = {0.25, 0.25, 1.0, 0.125, 0.0625, 0.0625};
    const import_run run(map, {});
    EXPECT_EQ(run.result().exit_status, 0);
    // The row sums are 0.5, 1 and 0.25. Against fracarea the largest deviation is 1 - 0.25 = 0.75,
    // in cell 3. Under none the cells should sum to 1, 3 and 1, and the deviations relative to
    // that are 0.5, 0.67 and 0.75; the absolute one of cell 2 would have been 2.
    EXPECT_EQ(run.result().output,
              " Reading weights file: in.nc\n"
              " Links in col, row and S\n"
              " Map method: conservative, from the attribute map_method 'Conservative'\n"
              " Row sums of the first weights on the 3 destination cells that links reach, "
              "agreeing within 1e-06 relative:\n"
              "   fracarea (row sum 1): 1 of 3 cells agree, largest deviation 0.75\n"
              "   destarea (row sum frac_b): 3 of 3 cells agree, largest deviation 0\n"
              "   none (row sum frac_b * area_b): 0 of 3 cells agree, largest deviation 0.75\n"
              " Normalisation: destarea, inferred from the row sums\n"
              " Partly covered destination cells get the mean over their valid part\n"
              " Title: a generator's map\n"
              " Links: 6\n"
              " Weights per link: 1\n"
              " Source grid: 6 cells, extents (3, 2)\n"
              " Destination grid: 4 cells, extents (2, 2)\n"
              " Destination cells never reached: 1 of 4 (1 of them active)\n"
              " Row sums of the first weights: 0.25 to 1\n"
              " Wrote out.nc in the convention KORVA\n");
}

// A normalisation is inferred when it fits the row sum of every reached cell within 1e-6 relative.
// One cell that is off is enough to stop the import, since the program does not go by the
// majority.
TEST(KorvaImport, InfersTheNormalisationFromTheRowSumsWithinTheTolerance) {
    struct case_ {
        std::string name;
        std::vector<double> weights;
        std::string normalization; // empty: the import stops
    };
    std::vector<double> just_within = fracarea_weights;
    // Link 3 is the one link into cell 2, so its weight is the row sum of that cell: off by 5e-7
    // it lies within the tolerance, and off by 2e-6, as below, beyond it. The other two
    // normalisations fail on other cells in both cases.
    just_within[2] = 1.0 + 5e-7;
    std::vector<double> just_beyond = fracarea_weights;
    just_beyond[2] = 1.0 + 2e-6;
    const std::vector<case_> cases{
        {"destarea", destarea_weights, "destarea"},
        {"fracarea", fracarea_weights, "fracarea"},
        {"none", none_weights, "none"},
        {"fracarea, cell 2 off by 5e-7", just_within, "fracarea"},
        {"fracarea, cell 2 off by 2e-6", just_beyond, ""},
        {"mixed", mixed_weights, ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const import_run run(with_weights(c.weights), {});
        if (c.normalization.empty()) {
            expect_stop(run, "The row sums of the weights file in.nc do not all agree with one "
                             "normalisation: give it with --normalization none, destarea or "
                             "fracarea");
            continue;
        }
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        EXPECT_TRUE(has_line(run.result().output,
                             " Normalisation: " + c.normalization + ", inferred from the row sums"))
            << run.result().output;
        // The attribute is checked besides the report, as the two could differ and later runs read
        // the attribute.
        EXPECT_EQ(run.output().text_att("", "normalization"), c.normalization);
    }
}

TEST(KorvaImport, WhereSeveralNormalisationsAgreeTheClosestIsTaken) {
    // Fractions of 1 and areas of 1 everywhere: all three agree exactly, and the first in the
    // order fracarea, destarea, none is taken. With the fraction of cell 1 just below 1 and a
    // row sum equal to it, destarea is closer.
    weights_fixture all_agree = generator_map(kob);
    // No option is given, so the order of preference alone decides between three exact fits.
    const import_run tie(all_agree, {});
    EXPECT_EQ(tie.output().text_att("", "normalization"), "fracarea");

    weights_fixture closer = generator_map(kob);
    // The row sum of cell 1 becomes 1 - 2e-7. fracarea is off by 2e-7, still within the tolerance,
    // while destarea fits up to rounding, so the deviation has to decide and not the order. With
    // an area of 1 none fits as closely as destarea, which comes before it in the order.
    closer.destination.frac[0] = 1.0 - 2e-7;
    closer.weights[0] = 0.5 - 2e-7;
    const import_run run(closer, {});
    ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
    EXPECT_EQ(run.output().text_att("", "normalization"), "destarea");
}

// --force is needed when the row sums agree with another normalisation than the one given. Row
// sums that agree with none of the three on every cell contradict nothing, so there the option is
// enough by itself.
TEST(KorvaImport, TakesANormalisationOptionTheEvidenceAllowsAndRefusesOneItContradicts) {
    struct case_ {
        std::string name;
        std::vector<double> weights;
        std::vector<std::string> options;
        std::string line;    // the Normalisation line of a run that goes on
        std::string written; // the normalisation written; empty: the import stops with line
    };
    // The options are given both as two words and joined by an equals sign, so that either
    // spelling is read by the program.
    const std::vector<case_> cases{
        {"agreeing",
         destarea_weights,
         {"--normalization", "destarea"},
         " Normalisation: destarea, from --normalization, which the row sums agree with",
         "destarea"},
        {"contradicting",
         destarea_weights,
         {"--normalization=fracarea"},
         "--normalization fracarea contradicts the row sums of the weights file in.nc, which "
         "agree with destarea: leave --normalization out, or add --force to use it",
         ""},
        {"contradicting, forced",
         destarea_weights,
         {"--normalization", "fracarea", "--force"},
         " Normalisation: fracarea, from --normalization with --force, where the row sums "
         "agree with destarea",
         "fracarea"},
        {"mixed evidence",
         mixed_weights,
         {"--normalization", "none"},
         " Normalisation: none, from --normalization; the row sums do not all agree with one "
         "normalisation",
         "none"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const import_run run(with_weights(c.weights), c.options);
        // An empty normalisation marks a case that stops, in which line holds the error message
        // and not a line of the report.
        if (c.written.empty()) {
            expect_stop(run, c.line);
            continue;
        }
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        EXPECT_TRUE(has_line(run.result().output, c.line)) << run.result().output;
        EXPECT_EQ(run.output().text_att("", "normalization"), c.written);
    }
}

// A map of with_weights whose file states the normalisation stated.
weights_fixture stating(const std::string& stated, std::vector<double> weights) {
    weights_fixture map = with_weights(std::move(weights));
    // The attribute is written once its name is out of the omitted set; setting the value alone
    // would leave the file without it.
    map.omit.erase("normalization");
    map.normalization = stated;
    return map;
}

// The row sums weigh more than the attribute. An option that agrees with them needs no --force
// even against the file, while one that contradicts them does, even when it repeats what the file
// says. Where the row sums are mixed, an option is taken without force, whether or not it repeats
// the attribute.
TEST(KorvaImport, KeepsTheNormalisationTheFileStatesWhereTheRowSumsAgreeAndStopsWhereNot) {
    struct case_ {
        std::string name;
        weights_fixture map;
        std::vector<std::string> options;
        std::string line;    // the Normalisation line, or the stop
        std::string partly;  // what partly covered cells get; empty: the import stops
        std::string written; // the normalisation written
    };
    // By the order of preference this map would be taken as fracarea. Stated as none it has to
    // stay none, since an attribute that fits within the tolerance goes before the choice among
    // several that fit.
    weights_fixture all_fit = generator_map(kob); // fractions and areas 1: all three agree
    all_fit.omit.erase("normalization");
    all_fit.normalization = "none";
    // The weights and the attribute agree, so the method alone makes this case differ: the report
    // has to say that the normalisation has no effect on the field of a map that is not
    // conservative.
    weights_fixture bilinear = stating("fracarea", fracarea_weights);
    bilinear.map_method = "bilinear";
    const std::string file_says = "The weights file in.nc says normalization 'fracarea', but its "
                                  "row sums ";
    // A partly covered cell gets the mean times its row sum, over the divisor of the normalisation
    // written: 1 for fracarea, frac_b for destarea, frac_b * area_b for none. So destarea weights
    // kept as fracarea give the mean times frac_b, and none weights taken as destarea give frac_b
    // * area_b / frac_b, the mean times area_b.
    const std::string mean = "the mean over their valid part";
    // The contradicted cases use weights that fit another normalisation on all four cells;
    // mixed_weights fit each of the three on two cells, hence the '2 of 4 cells' in the message.
    const std::vector<case_> cases{
        {"agreeing",
         stating("destarea", destarea_weights),
         {},
         " Normalisation: destarea, from the attribute normalization 'destarea', which the row "
         "sums agree with",
         mean,
         "destarea"},
        {"agreeing, where all three do",
         all_fit,
         {},
         " Normalisation: none, from the attribute normalization 'none', which the row sums "
         "agree with",
         mean,
         "none"},
        {"agreeing, in other letters",
         stating(" FracArea ", fracarea_weights),
         {},
         // Trailing blanks are no part of a text.
         " Normalisation: fracarea, from the attribute normalization ' FracArea', which the "
         "row sums agree with",
         mean,
         "fracarea"},
        {"contradicted",
         stating("fracarea", destarea_weights),
         {},
         file_says + "agree with destarea: give --normalization destarea to follow the row "
                     "sums, or --normalization fracarea --force to keep what the file says",
         "",
         ""},
        {"contradicted, the row sums followed",
         stating("fracarea", destarea_weights),
         {"--normalization", "destarea"},
         " Normalisation: destarea, from --normalization, which the row sums agree with, not "
         "the attribute normalization 'fracarea'",
         mean,
         "destarea"},
        {"contradicted, the file's kept by force",
         stating("fracarea", destarea_weights),
         {"--normalization", "fracarea", "--force"},
         " Normalisation: fracarea, from --normalization with --force, where the row sums agree "
         "with destarea",
         mean + " times frac_b",
         "fracarea"},
        {"contradicted, the file's given without force",
         stating("fracarea", destarea_weights),
         {"--normalization", "fracarea"},
         "--normalization fracarea contradicts the row sums of the weights file in.nc, which "
         "agree with destarea: give --normalization destarea, or add --force to use it",
         "",
         ""},
        {"contradicted by mixed row sums",
         stating("fracarea", mixed_weights),
         {},
         file_says + "agree with it on 2 of 4 cells, and with no other normalisation on all: "
                     "give --normalization fracarea to keep what the file says, or another "
                     "with --normalization",
         "",
         ""},
        {"contradicted by mixed row sums, kept",
         stating("fracarea", mixed_weights),
         {"--normalization", "fracarea"},
         " Normalisation: fracarea, from --normalization; the row sums do not all agree with "
         "one normalisation",
         mean + " times their row sum",
         "fracarea"},
        {"mixed row sums, none given",
         stating("fracarea", mixed_weights),
         {"--normalization", "none"},
         " Normalisation: none, from --normalization; the row sums do not all agree with one "
         "normalisation, not the attribute normalization 'fracarea'",
         mean + " times their row sum divided by frac_b * area_b",
         "none"},
        {"a text that names none",
         stating("unknown", destarea_weights),
         {},
         " Normalisation: destarea, inferred from the row sums; the attribute normalization "
         "'unknown' names none of the three",
         mean,
         "destarea"},
        {"none weights forced as destarea",
         stating("none", none_weights),
         {"--normalization", "destarea", "--force"},
         " Normalisation: destarea, from --normalization with --force, where the row sums agree "
         "with none, not the attribute normalization 'none'",
         mean + " times area_b",
         "destarea"},
        {"fracarea weights forced as none",
         stating("fracarea", fracarea_weights),
         {"--normalization", "none", "--force"},
         " Normalisation: none, from --normalization with --force, where the row sums agree "
         "with fracarea, not the attribute normalization 'fracarea'",
         mean + " divided by frac_b * area_b",
         "none"},
        {"a bilinear map",
         bilinear,
         {},
         " Normalisation: fracarea, from the attribute normalization 'fracarea', which the row "
         "sums agree with",
         "the weighted sum of their sources: korva_use normalises only conservative maps",
         "fracarea"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const import_run run(c.map, c.options);
        if (c.written.empty()) {
            expect_stop(run, c.line);
            continue;
        }
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        EXPECT_TRUE(has_line(run.result().output, c.line)) << run.result().output;
        // This line tells the user what a forced or mixed choice does to the values, so it is
        // checked for each case that goes on.
        EXPECT_TRUE(
            has_line(run.result().output, " Partly covered destination cells get " + c.partly))
            << run.result().output;
        EXPECT_EQ(run.output().text_att("", "normalization"), c.written);
    }
}

// A complete file as korva_use reads it, whose stated normalisation the row sums agree with:
// imported, korva_use gives the same field, to the bit; with the file's normalisation kept by
// force where the row sums contradict it, too.
TEST(KorvaImport, AnImportKeepsWhatKorvaUseReadsFromAFileThatStatesItsNormalisation) {
    struct case_ {
        std::string stated;
        std::vector<double> weights;
        std::vector<std::string> options;
    };
    // In the second case the file says fracarea over destarea weights. korva_use goes by the
    // attribute, so the import has to keep it, and that takes --force because the row sums
    // contradict it.
    const std::vector<case_> cases{
        {"destarea", destarea_weights, {}},
        {"fracarea", destarea_weights, {"--normalization", "fracarea", "--force"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.stated);
        weights_fixture map = with_weights(c.weights);
        // Here korva_use reads the generator's file itself before any import, so nothing may be
        // left out and the method is given in the same words the import writes.
        map.omit.clear();
        map.map_method = "Conservative remapping";
        map.normalization = c.stated;
        testing::run_setup setup;
        setup.input.values = {1.5, 3.25, 5.0, 7.0, 11.0, 13.0};
        setup.weights = map;
        testing::temp_dir dir;
        testing::write_run_files(dir.path(), setup);
        ASSERT_EQ(testing::run_exe(testing::korva_use_exe(), dir.path()).exit_status, 0);
        // The values are read now because the second run of korva_use writes its field to the same
        // out.nc.
        const std::vector<double> original = nc_reader(dir / "out.nc").values("field");

        // The import needs another name for its output, as it refuses to write over its own input.
        std::vector<std::string> args{"weights.nc", "imported.nc"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const exe_result imported =
            testing::run_exe(testing::korva_import_exe(), dir.path(), {.args = args});
        ASSERT_EQ(imported.exit_status, 0) << imported.output;
        // The imported file takes the place of the original under the name this setup gives to
        // korva_use, so the two runs differ in nothing but the weights file.
        fs::rename(dir / "imported.nc", dir / "weights.nc");
        ASSERT_EQ(testing::run_exe(testing::korva_use_exe(), dir.path()).exit_status, 0);
        EXPECT_TRUE(testing::same_bits(nc_reader(dir / "out.nc").values("field"), original));
    }
}

// With no reached cell there are no row sums, so every normalisation would fit. The import asks
// for one instead of taking the first in its order, and an option needs no --force as nothing
// speaks against it.
TEST(KorvaImport, AMapWithoutLinksNeedsTheNormalisationGiven) {
    weights_fixture map = generator_map(kob);
    // The two address lists and the weights are emptied together, since they run in step, one
    // entry for each link.
    map.src_address.clear();
    map.dst_address.clear();
    map.weights.clear();
    expect_stop(import_run(map, {}),
                "No link of the weights file in.nc reaches a destination cell, so the row sums "
                "do not show the normalisation: give it with --normalization none, destarea or "
                "fracarea");
    const import_run given(map, {"--normalization", "none"});
    ASSERT_EQ(given.result().exit_status, 0) << given.result().output;
    EXPECT_TRUE(has_line(given.result().output,
                         " Normalisation: none, from --normalization; no link reaches a "
                         "destination cell"));
    EXPECT_TRUE(
        has_line(given.result().output, " Row sums of the first weights: no cell is reached"));
}

// The attribute is read without regard to case or leading blanks, and a short name such as distwgt
// is accepted. The method written is the full standard text, whichever way it was named.
TEST(KorvaImport, TakesTheMethodTheFileNamesClearlyElseTheOption) {
    struct case_ {
        std::optional<std::string> attribute; // no map_method attribute when empty
        std::vector<std::string> options;
        std::string written; // the map_method written; empty: the import stops with stop
        std::string stop;
    };
    const std::string ask = ". Give it with --method conservative, bilinear, bicubic or distwgt";
    // 'non-conservative' contains the name of a method and must still not be taken for it, so a
    // plain search for the word would not do. An unknown text such as 'Patch' contradicts no
    // option, and --method is then taken without --force.
    const std::vector<case_> cases{
        {"Conservative", {}, "Conservative remapping", ""},
        {"bilinear", {}, "Bilinear remapping", ""},
        {"  BICUBIC remapping", {}, "Bicubic remapping", ""},
        {"Distance weighted avg of nearest neighbors",
         {},
         "Distance weighted avg of nearest "
         "neighbors",
         ""},
        {"distwgt", {}, "Distance weighted avg of nearest neighbors", ""},
        {"Conservative", {"--method", "conservative"}, "Conservative remapping", ""},
        {"Patch", {"--method", "bilinear"}, "Bilinear remapping", ""},
        {std::nullopt, {"--method=distwgt"}, "Distance weighted avg of nearest neighbors", ""},
        {"Conservative", {"--method", "bilinear", "--force"}, "Bilinear remapping", ""},
        {"Patch",
         {},
         "",
         "The map method of the weights file in.nc is not known: the "
         "attribute map_method 'Patch' names none of the four" +
             ask},
        {"non-conservative",
         {},
         "",
         "The map method of the weights file in.nc is not known: "
         "the attribute map_method 'non-conservative' names none "
         "of the four" +
             ask},
        {std::nullopt,
         {},
         "",
         "The map method of the weights file in.nc is not known: the "
         "file has no attribute map_method" +
             ask},
        {"Conservative",
         {"--method", "bilinear"},
         "",
         "--method bilinear contradicts the attribute map_method 'Conservative' of the weights "
         "file in.nc, which names conservative: leave --method out, or add --force to use it"},
    };
    for (const case_& c : cases) {
        // The options are part of the trace because several cases share the attribute
        // 'Conservative'. The leading colons are needed: inside korva, testing alone finds the
        // project's own namespace and not that of GoogleTest.
        SCOPED_TRACE(c.attribute.value_or("no attribute") + ::testing::PrintToString(c.options));
        weights_fixture map = generator_map(kob);
        // A missing attribute is a case of its own, with its own message, and not the same as an
        // attribute whose text names no method.
        if (c.attribute) {
            map.map_method = *c.attribute;
        } else {
            map.omit.insert("map_method");
        }
        const import_run run(map, c.options);
        if (c.written.empty()) {
            expect_stop(run, c.stop);
            continue;
        }
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        EXPECT_EQ(run.output().text_att("", "map_method"), c.written);
    }
}

// Each name has its own fallback: the title becomes the file name as given on the command line,
// the grids 'source grid' and 'destination grid'. An empty --title= counts as given and leaves the
// title empty.
TEST(KorvaImport, FillsInTheNamesAndIgnoresTheConventionsAttribute) {
    struct case_ {
        std::string name;
        std::set<std::string> omit;
        std::vector<std::pair<std::string, std::string>> atts;
        std::vector<std::string> options;
        std::string title, source, destination;
    };
    const std::vector<case_> cases{
        {"all there",
         {},
         {{"domain_a", "ocean"}, {"domain_b", "atmosphere"}},
         {},
         "a generator's map",
         "ocean",
         "atmosphere"},
        {"no title", {"title"}, {}, {}, "in.nc", "source grid", "destination grid"},
        {"no title, one given",
         {"title"},
         {},
         {"--title", "my map"},
         "my map",
         "source grid",
         "destination grid"},
        {"title replaced", {}, {}, {"--title="}, "", "source grid", "destination grid"},
        {"another convention",
         {},
         {{"conventions", "GRIDX-2.1"}},
         {},
         "a generator's map",
         "source grid",
         "destination grid"},
        {"Conventions",
         {},
         {{"Conventions", "CF-1.6"}},
         {},
         "a generator's map",
         "source grid",
         "destination grid"},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        weights_fixture map = generator_map(kob);
        // The omissions of the case are added to those of generator_map, so the conventions and
        // normalization attributes stay away unless extra_atts brings one in.
        map.omit.insert(c.omit.begin(), c.omit.end());
        // generator_map leaves domain_a and domain_b out, so the grid names in the first case come
        // from here. They have to reappear as source_grid and dest_grid, the names in the
        // convention written.
        map.extra_atts = c.atts;
        const import_run run(map, c.options);
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        const nc_reader out = run.output();
        EXPECT_EQ(out.text_att("", "title"), c.title);
        EXPECT_EQ(out.text_att("", "source_grid"), c.source);
        EXPECT_EQ(out.text_att("", "dest_grid"), c.destination);
        // Without --convention the file is written as KORVA, whatever layout the links had and
        // whatever a conventions attribute in the input says.
        EXPECT_EQ(out.text_att("", "conventions"), "KORVA");
    }
}

// Case, leading blanks and endings such as _north or _N do not matter, but an abbreviation like
// 'deg' is refused: a wrong guess would put every point of the grid in the wrong place.
TEST(KorvaImport, WritesTheUnitsOfTheLatitudesAsDegreesOrRadians) {
    struct case_ {
        std::string units, written; // written empty: the import stops
    };
    const std::vector<case_> cases{
        {"degrees_north", "degrees"},
        {"degree_N", "degrees"},
        {"Degrees", "degrees"},
        {"radians", "radians"},
        {" Radian", "radians"},
        {"metres", ""},
        {"deg", ""},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.units);
        weights_fixture map = generator_map(kob);
        map.source.center_lat_units = c.units;
        // The units of the longitudes are not consulted. The nonsense text here must neither stop
        // the import nor reach the file written, where the longitudes get the units of the
        // latitudes.
        map.source.center_lon_units = "whatever";
        const import_run run(map, {});
        if (c.written.empty()) {
            expect_stop(run, "The units '" + c.units +
                                 "' of yc_a in the weights file in.nc are neither degrees nor "
                                 "radians");
            continue;
        }
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        const nc_reader out = run.output();
        EXPECT_EQ(out.text_att("src_grid_center_lat", "units"), c.written);
        EXPECT_EQ(out.text_att("src_grid_center_lon", "units"), c.written);
        // The corners keep their own units, so centres in radians beside corners in degrees stay
        // that way.
        EXPECT_EQ(out.text_att("src_grid_corner_lat", "units"), "degrees");
        // The unit's name is put into one form, but the values are not converted, in the radian
        // cases either.
        EXPECT_TRUE(testing::same_bits(out.values("src_grid_center_lat"), map.source.center_lat));
    }
}

// Everything missing is listed in one message, so that a user can complete the file in one go and
// need not run the import again for each item.
TEST(KorvaImport, NamesEverythingKorvaUseNeedsThatTheFileLacksInOneStop) {
    weights_fixture map = generator_map(kob);
    map.omit.insert({"nv_b", "area_b", "frac_b"});
    // An empty optional leaves the units attribute out of the variable, which differs from units
    // that cannot be understood.
    map.source.center_lat_units.reset();
    map.destination.corner_lat_units.reset();
    expect_stop(import_run(map, {}),
                "The weights file in.nc lacks what korva_use needs: the dimension nv_b, the "
                "attribute units of yc_a, the variable area_b, the variable frac_b, the "
                "attribute units of yv_b");

    // The second layout may lack num_wgts, which then means one weight per link. In the package's
    // layout the dimension is required, even though this map has a single weight too.
    weights_fixture several_weights = generator_map("KORVA");
    several_weights.omit.insert("num_wgts");
    expect_stop(import_run(several_weights, {}),
                "The weights file in.nc lacks what korva_use needs: the dimension num_wgts");

    weights_fixture split = generator_map(kob);
    // Assigned, not added to: num_wgts has to be in the file this time, as its value of 3 is what
    // makes S2 necessary.
    split.omit = {"conventions", "normalization", "S2"};
    split.num_wts = 3;
    // Six links with three weights each make 18 values; those added are 0.
    split.weights.resize(18, 0.0);
    expect_stop(import_run(split, {}),
                "The weights file in.nc lacks what korva_use needs: the variable S2");
}

// The layout follows from which link variables are there. One set has to be complete and the other
// absent, as picking one of two could read the wrong map without notice.
TEST(KorvaImport, TellsTheLayoutByTheLinkVariables) {
    weights_fixture neither = generator_map(kob);
    // col and row are still there, but without S they do not make up the layout.
    neither.omit.insert("S");
    expect_stop(import_run(neither, {}),
                "The weights file in.nc has no link variables of a known layout: src_address, "
                "dst_address and remap_matrix, or col, row and S");

    weights_fixture both = generator_map(kob);
    // The second set is given full length, six values along n_s, so the presence of both sets is
    // what stops the import and not a wrong size.
    for (const char* var : {"src_address", "dst_address", "remap_matrix"}) {
        both.extra_vars.push_back({var, {"n_s"}, std::vector<double>(6, 1.0)});
    }
    expect_stop(import_run(both, {}),
                "The weights file in.nc has the link variables of both layouts, src_address, "
                "dst_address and remap_matrix as well as col, row and S: which to read cannot "
                "be told");
}

TEST(KorvaImport, ChecksTheContentAsKorvaUseDoes) {
    weights_fixture address = generator_map(kob);
    // Index 5 is link 6 in the message, which counts links from 1 as the addresses do. The
    // destination grid has 4 cells, so 9 is out of range.
    address.dst_address[5] = 9;
    expect_stop(import_run(address, {}),
                "Link 6 has the destination address 9 in row, outside the destination grid's 1 "
                "to 4");

    weights_fixture extents = generator_map("KORVA");
    // 3 * 3 = 9 cells do not fit a source grid of 6.
    extents.source.dims = {3, 3};
    expect_stop(import_run(extents, {}),
                "The extents (3, 3) of src_grid_dims do not multiply to the source grid size 6");

    weights_fixture shape = generator_map("KORVA");
    // The source corners are laid along the destination's corner dimension. That shows in the
    // shape only if the two dimensions differ in length, so the destination gets 3 corners against
    // the source's 4, and its corner arrays shrink to 4 * 3 = 12 values.
    shape.dims_of["src_grid_corner_lat"] = {"src_grid_size", "dst_grid_corners"};
    shape.destination.corners = 3;
    shape.destination.corner_lat.resize(12);
    shape.destination.corner_lon.resize(12);
    expect_stop(import_run(shape, {}),
                "The variable src_grid_corner_lat has the shape (6, 3) but must have the shape "
                "(6, 4)");
}

// A failure is told in two lines, first what the program was doing and with which file, then the
// library's text. This holds for opening a file and for reading an attribute; a failure to create
// the output is told in one line with the system's reason.
TEST(KorvaImport, ANetcdfFailureIsNamedBeforeTheLibrarysMessage) {
    testing::temp_dir dir;
    // import_run fixes the file names, which are what varies here, so the program is run directly
    // in one shared folder.
    const auto run = [&](const std::vector<std::string>& args) {
        return testing::run_exe(testing::korva_import_exe(), dir.path(), {.args = args});
    };
    const exe_result missing = run({"maps/x.nc", "out.nc"});
    EXPECT_EQ(missing.exit_status, 1);
    // The whole output is compared: the reading line comes before the file is opened, so the user
    // sees which file was tried.
    EXPECT_EQ(missing.output, " Reading weights file: maps/x.nc\n Cannot open the weights file "
                              "maps/x.nc\n" +
                                  testing::netcdf_line(ENOENT) + "\n");

    write_weights(dir / "in.nc", generator_map(kob));
    const exe_result unwritable = run({"in.nc", "none/out.nc"});
    EXPECT_EQ(unwritable.exit_status, 1);
    // The output is made under a temporary name in its folder, which must exist.
    EXPECT_EQ(testing::last_line(unwritable.output),
              "Cannot create the output file none/out.nc: No such file or directory");

    // The units of yc_a as a number.
    int ncid = 0, varid = 0;
    const double one = 1.0;
    ASSERT_EQ(nc_open((dir / "in.nc").c_str(), NC_WRITE, &ncid), NC_NOERR);
    ASSERT_EQ(nc_inq_varid(ncid, "yc_a", &varid), NC_NOERR);
    // In the classic format attributes are removed and added in define mode; nc_close ends that
    // mode and writes the header.
    ASSERT_EQ(nc_redef(ncid), NC_NOERR);
    ASSERT_EQ(nc_del_att(ncid, varid, "units"), NC_NOERR);
    ASSERT_EQ(nc_put_att_double(ncid, varid, "units", NC_DOUBLE, 1, &one), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    const exe_result numeric_units = run({"in.nc", "out.nc"});
    EXPECT_EQ(numeric_units.exit_status, 1);
    // The library refuses to read a numeric attribute as text and returns NC_ECHAR. The message
    // has to name the attribute and the variable, since the library's line says neither.
    EXPECT_EQ(testing::last_lines(numeric_units.output, 2),
              " Cannot read the attribute units of the variable yc_a of the weights file in.nc\n" +
                  testing::netcdf_line(NC_ECHAR));
    EXPECT_FALSE(fs::exists(dir / "out.nc"));
}

TEST(KorvaImport, RefusesToWriteOverItsInput) {
    testing::temp_dir dir;
    write_weights(dir / "in.nc", generator_map(kob));
    const std::string before = testing::read_text(dir / "in.nc");
    // './in.nc' and 'in.nc' differ as text but are one file, so comparing the two arguments as
    // strings would not notice.
    const exe_result result =
        testing::run_exe(testing::korva_import_exe(), dir.path(), {.args = {"in.nc", "./in.nc"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(testing::last_line(result.output),
              "The output file ./in.nc is the weights file in.nc: choose another outfile");
    // The bytes are compared, so opening the file for writing and then giving up would show as
    // well.
    EXPECT_EQ(testing::read_text(dir / "in.nc"), before);
}

TEST(KorvaImport, AStopLeavesAnExistingOutputAsItWasAndNothingElse) {
    testing::temp_dir dir;
    // mixed_weights without an option make the import stop after it has read the file, at the
    // choice of the normalisation.
    write_weights(dir / "in.nc", with_weights(mixed_weights));
    // The earlier output is plain text and not NetCDF, so it also shows that the program does not
    // need to open what it would replace.
    testing::write_text(dir / "out.nc", "an earlier import");
    const exe_result result =
        testing::run_exe(testing::korva_import_exe(), dir.path(), {.args = {"in.nc", "out.nc"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(testing::read_text(dir / "out.nc"), "an earlier import");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order. The exact list shows that no
    // temporary file stays behind either.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.nc", "out.nc"}));
}

TEST(KorvaImport, ReadsAndWritesOnlyLocalFilesAndOnlyThroughItsOwnDescriptors) {
    // Part of the test needs a library loaded ahead of the program's own. Where that cannot be
    // done the whole test is skipped with the reason, and GTEST_SKIP returns from it at once.
    if (const auto reason = testing::shim_untestable()) {
        GTEST_SKIP() << *reason;
    }
    testing::temp_dir dir;
    write_weights(dir / "in.nc", generator_map(kob));
    const auto run = [&](const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& shim = {}) {
        testing::exe_options options{.args = args};
        // The shim is loaded just for the runs that ask for a setting; the runs with remote names
        // go without it.
        if (!shim.empty()) {
            testing::preload_shim(options, shim);
        }
        return testing::run_exe(testing::korva_import_exe(), dir.path(), options);
    };
    const std::string local_only = " names no local file: only local files are read and written";
    // The NetCDF library itself may take a name of this kind as a remote data set, and a name with
    // #mode= as a request for another storage format. The program has to refuse both by name, for
    // input and output alike.
    const exe_result remote_in = run({"https://example.org/in.nc", "out.nc"});
    EXPECT_EQ(remote_in.exit_status, 1);
    EXPECT_EQ(testing::last_line(remote_in.output),
              "The weights file https://example.org/in.nc" + local_only);
    const exe_result remote_out = run({"in.nc", "out.nc#mode=nczarr,file"});
    EXPECT_EQ(remote_out.exit_status, 1);
    EXPECT_EQ(testing::last_line(remote_out.output),
              "The output file out.nc#mode=nczarr,file" + local_only);

    // A link that a process which may write the folder plants at a temporary name of the
    // output, right after the program made it, never leads the writes to the file it names.
    testing::write_text(dir / "victim.nc", "a file the user never named");
    // The target is relative, so it is looked up in the link's own folder, where victim.nc lies.
    fs::create_symlink("victim.nc", dir / "planted");
    const exe_result raced = run({"in.nc", "out.nc"}, {{"KORVA_SHIM_SWAP_NAME", ".out.nc.korva-"},
                                                       {"KORVA_SHIM_SWAP_WITH", "planted"}});
    // The run has to succeed all the same, with the writes going to the file the program itself
    // created and not to whatever now has its name.
    EXPECT_EQ(raced.exit_status, 0) << raced.output;
    EXPECT_EQ(testing::read_text(dir / "victim.nc"), "a file the user never named");
    // symlink_status does not follow a link, so out.nc itself must be a regular file; plain status
    // would accept a link to one. The six addresses read back then show that the content arrived
    // too.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "out.nc")));
    EXPECT_EQ(nc_reader(dir / "out.nc").values("src_address").size(), 6u);
    // Removed so that the list of names at the end can show that the run that crashes leaves no
    // output.
    fs::remove(dir / "out.nc");

    // A crash while the weights are read names the file.
    const exe_result crashed =
        run({"in.nc", "out.nc"}, {{"KORVA_SHIM_CRASH_IN", "nc_get_var_double"}});
    // The crash ends in an ordinary exit with status 1 and a message, so the user learns which
    // file was being read and does not just see the process killed by a signal.
    EXPECT_EQ(crashed.exit_status, 1);
    EXPECT_EQ(testing::last_line(crashed.output),
              "The run crashed (SIGSEGV) while reading the file in.nc: the file may be damaged");

    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    // What remains is what the test put there: no temporary file is left by the refused names, the
    // swapped name or the crash.
    EXPECT_EQ(names, (std::set<std::string>{"in.nc", "planted", "victim.nc"}));
}

// The remapped field korva_use writes with a first-order conservative map under destarea:
// for each destination cell the source values times the first weights, added in link order,
// divided by the cell's fraction (0 where it is 0); the missing value where the cell is
// inactive or no link from an active source cell carries weight to it.
std::vector<double> applied_by_hand(const weights_fixture& map, const std::vector<double>& f) {
    const std::size_t cells = map.destination.size();
    std::vector<double> sum(cells, 0.0), reach(cells, 0.0);
    for (std::size_t n = 0; n < map.src_address.size(); ++n) {
        // Addresses count from 1, vectors from 0.
        const std::size_t s = static_cast<std::size_t>(map.src_address[n] - 1);
        const std::size_t d = static_cast<std::size_t>(map.dst_address[n] - 1);
        // The sum must run in link order, because floating-point addition gives other last bits in
        // another order and the result is compared bit by bit. Indexing the weights by link holds
        // for maps with one weight per link.
        sum[d] = f[s] * map.weights[n] + sum[d];
        // Only a source mask of exactly 1 counts as active. The mask enters reach and not sum, so
        // reach decides whether a cell gets a value at all, while sum takes the values of all
        // linked source cells.
        reach[d] = (map.source.mask[s] == 1 ? 1.0 : 0.0) * map.weights[n] + reach[d];
    }
    std::vector<double> field(cells);
    for (std::size_t d = 0; d < cells; ++d) {
        const double frac = map.destination.frac[d];
        // For cell 1 with destarea weights of 0.25 and 0.25 and a fraction of 0.5, source values a
        // and b give (0.25 * a + 0.25 * b) / 0.5, their mean. The guard avoids a division by zero.
        field[d] = frac != 0.0 ? sum[d] / frac : 0.0;
        // This comes last because it overrides the quotient, including the 0.0 of a cell with no
        // fraction.
        if (map.destination.mask[d] != 1 || reach[d] == 0.0) {
            field[d] = testing::missing;
        }
    }
    return field;
}

TEST(KorvaImport, AnImportedMapRemapsAsTheOriginalWeightsSay) {
    // A destarea map with partly covered cells 1 and 3, source cell 5 inactive (so cell 3 is
    // reached through source cell 4 only), and destination cell 4 inactive.
    weights_fixture map = with_weights(destarea_weights);
    map.source.mask[4] = 0;
    map.destination.mask[3] = 0;
    for (const std::string& layout : {std::string("KORVA"), kob}) {
        map.conventions = layout;
        // The omitted items go with the layout: those of the second one include num_wgts, which
        // the package's layout cannot do without.
        map.omit = generator_map(layout).omit;
        for (const std::string& convention : {std::string("KORVA"), kob}) {
            SCOPED_TRACE(layout + " to " + convention);
            testing::run_setup setup;
            setup.input.values = {1.5, 3.25, 5.0, 7.0, 11.0, 13.0};
            testing::temp_dir dir;
            testing::write_run_files(dir.path(), setup);
            // The original gets a name of its own, and the import writes to weights.nc, where
            // korva_use looks in this setup. So korva_use sees the imported map and not the
            // original.
            write_weights(dir / "original.nc", map);
            const exe_result imported = testing::run_exe(
                testing::korva_import_exe(), dir.path(),
                {.args = {"original.nc", "weights.nc", "--convention", convention}});
            ASSERT_EQ(imported.exit_status, 0) << imported.output;
            const exe_result used = testing::run_exe(testing::korva_use_exe(), dir.path());
            ASSERT_EQ(used.exit_status, 0) << used.output;
            const nc_reader out(dir / "out.nc");
            // The expected field is worked out from the original fixture and not from the imported
            // file, so an error the import and korva_use had in common would still show.
            EXPECT_TRUE(
                testing::same_bits(out.values("field"), applied_by_hand(map, setup.input.values)));
            EXPECT_EQ(out.text_att("", "title"), "a generator's map");
        }
    }
}

// The import in memory gives what read_weights reads from the file korva_import writes, member
// by member, and reports what korva_import reports before it writes.
TEST(KorvaImport, InMemoryGivesWhatTheReaderReadsFromTheFileItWrites) {
    struct case_ {
        std::string name;
        weights_fixture map;
        std::vector<std::string> options;
    };
    weights_fixture three_weights = generator_map("KORVA");
    three_weights.omit.erase("num_wgts");
    three_weights.num_wts = 3;
    three_weights.weights = {0.5,  0.1, 0.2, 0.5,  0.3, 0.4, 1.0, 0.0, -0.0,
                             0.75, 1.0, 2.0, 0.25, 3.0, 4.0, 1.0, 5.0, 6.0};
    // Mask values beyond 0 and 1 go through a file on one way and stay in memory on the other;
    // both have to end with the same values.
    three_weights.source.mask = {1, 0, 1, 2, 1, -1};
    weights_fixture radians = generator_map(kob);
    // Each of the two names of radians is used once, on the centres of one grid and the corners of
    // the other, so units that differ within a grid are covered too.
    radians.source.center_lat_units = "Radians";
    radians.destination.corner_lat_units = "radian";
    // Latitudes small enough to make sense as radians.
    radians.destination.center_lat = {-0.1, -0.1, 0.1, 0.1};
    // The title ending in blanks checks that the import in memory treats them as a text written to
    // a file and read back would be.
    const std::vector<case_> cases{
        {"the second layout, destarea", with_weights(destarea_weights), {}},
        {"three weights, a stated normalisation", stating("fracarea", fracarea_weights), {}},
        {"three weights, masks of other values", three_weights, {"--title", "blanks at the end  "}},
        {"radians, the method given", radians, {"--method", "bilinear", "--force"}},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        const import_run run(c.map, c.options);
        ASSERT_EQ(run.result().exit_status, 0) << run.result().output;
        // Takes the reader's own report, which is not compared.
        std::ostringstream read_lines;
        const weights_file written = read_weights((run / "out.nc").string(), read_lines).weights;

        import_options options;
        options.in = (run / "in.nc").string();
        // Translates the command line of the case into import_options. It knows just the options
        // used above, and --method stands for bilinear whatever word follows, so a case with
        // another option or method needs a branch here. --title takes the next element, which must
        // exist.
        for (std::size_t k = 0; k < c.options.size(); ++k) {
            if (c.options[k] == "--title") {
                options.title = c.options[k + 1];
            } else if (c.options[k] == "--method") {
                options.method = map_bilinear;
            } else if (c.options[k] == "--force") {
                options.force = true;
            }
        }
        std::ostringstream out;
        const weights_file in_memory = import_in_memory(options, out).weights;
        EXPECT_EQ(testing::members(in_memory), testing::members(written));
        // The report of the file named by its whole path, without the line of the write.
        const std::string report = run.result().output;
        // The program was given 'in.nc' and the import in memory the whole path, so the first line
        // is built anew. The rest is cut from the first line break up to the last ' Wrote ';
        // substr takes a length, hence the difference of the two positions.
        EXPECT_EQ(out.str(), " Reading weights file: " + options.in +
                                 report.substr(report.find('\n'),
                                               report.rfind(" Wrote ") - report.find('\n')));
    }
}

} // namespace
} // namespace korva
