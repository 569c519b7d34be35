// The plan of a remapped file, from schemas written here as values, with no file: what is
// remapped, copied or left out, the output's dimensions, the attributes.

#include "command_line.hpp"
#include "file_plan.hpp"
#include "message_lines.hpp"
#include "missing_value.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korva {
namespace {

// A variable of a schema: its dimensions by name, its text and numeric attributes in order.
struct variable_given {
    std::string name;
    nc_type type;
    std::vector<std::string> dims;
    std::vector<std::pair<std::string, std::string>> texts = {};
    std::vector<std::pair<std::string, double>> numbers = {};
    // Goes to the schema variable's fill_value and not into its attributes, so a _FillValue
    // expected in a plan was put there by the plan.
    std::optional<double> fill = std::nullopt;
};

// A schema of the dimensions (name, length; time unlimited) and variables.
file_schema schema_of(const std::vector<std::pair<std::string, std::size_t>>& dims,
                      const std::vector<variable_given>& vars) {
    file_schema schema;
    schema.format = NC_FORMAT_CLASSIC;
    for (const auto& [name, length] : dims) {
        // The id is the dimension's index, as size() is read before the new entry is added.
        schema.dims.push_back({name, length, name == "time", static_cast<int>(schema.dims.size())});
    }
    for (const variable_given& given : vars) {
        schema_variable v;
        v.name = given.name;
        v.id = static_cast<int>(schema.variables.size());
        v.type = given.type;
        v.read_type = given.type;
        // Turns names into indices of schema.dims. The name must be among the dimensions given:
        // one that is not adds no index and leaves the variable with fewer dimensions.
        for (const std::string& dim : given.dims) {
            for (std::size_t d = 0; d < schema.dims.size(); ++d) {
                if (schema.dims[d].name == dim) {
                    v.dims.push_back(d);
                }
            }
        }
        for (const auto& [name, text] : given.texts) {
            v.attributes.push_back({name, NC_CHAR, text.size(), text, {}});
        }
        for (const auto& [name, number] : given.numbers) {
            // A numeric attribute has no text; the empty optional is what tells it from a text
            // attribute.
            v.attributes.push_back({name, NC_DOUBLE, 1, std::nullopt, {number}});
        }
        v.fill_value = given.fill;
        schema.variables.push_back(std::move(v));
    }
    return schema;
}

// The source grid: 3 columns and 2 rows.
grid_description source_grid() {
    grid_description grid;
    grid.rank = 2;
    // Columns come first here, whereas the variables of the schemas below have the rows first: lat
    // 2, lon 3.
    grid.dims = {3, 2};
    grid.size = 6;
    return grid;
}

// A regular destination of 4 columns and 3 rows with bounds, or one of another kind with 4
// corners a cell.
destination_coordinates destination(destination_layout layout = destination_layout::regular) {
    destination_coordinates d;
    d.layout = layout;
    // The shape is in file order, rows before columns, the reverse of grid_description's dims. A
    // grid of cells has the same 3 * 4 = 12 cells along one dimension.
    d.shape = layout == destination_layout::cells ? std::vector<std::size_t>{12}
                                                  : std::vector<std::size_t>{3, 4};
    // A regular grid has two bounds for a row or column, the other kinds four corners for a cell.
    d.vertices = layout == destination_layout::regular ? 2 : 4;
    return d;
}

// A plan together with its variables and dimensions as strings, so that a test can compare a whole
// list at once, order included. Details such as fill values and attributes are read from the plan
// itself.
struct planned {
    file_plan plan;
    std::vector<std::string> variables; // "name role (dims)"
    std::vector<std::string> dims;      // "name length"
};

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// role is added. Until it has a case, such a role prints as an empty name.
std::string role_name(variable_role role) {
    switch (role) {
    case variable_role::copied:
        return "copied";
    case variable_role::remapped:
        return "remapped";
    case variable_role::coordinate:
        return "coordinate";
    }
    return "";
}

// Plans the output for the fixed source grid. By default the destination is regular, no variables
// are asked for by name and no compression level is given.
planned plan_of(const file_schema& schema, const destination_coordinates& to = destination(),
                const std::optional<std::vector<std::string>>& variables = std::nullopt,
                std::optional<int> deflate = std::nullopt) {
    const grid_description source = source_grid();
    // The description of the input file comes back word for word in the notes and stop messages
    // expected below, and "line" is the entry for the history.
    planned result{
        plan_file({schema, "the input file in.nc", source, to, variables, "line", deflate}),
        {},
        {}};
    for (const planned_dimension& dim : result.plan.dims) {
        result.dims.push_back(dim.name + " " + std::to_string(dim.length) +
                              (dim.unlimited ? " unlimited" : ""));
    }
    for (const planned_variable& v : result.plan.variables) {
        std::string dims;
        // A planned variable's dims are indices into the plan's own dimensions, not the schema's:
        // the two differ once a dimension is dropped or replaced.
        for (const std::size_t d : v.dims) {
            dims += (dims.empty() ? "" : ",") + result.plan.dims[d].name;
        }
        result.variables.push_back(v.name + " " + role_name(v.role) + " (" + dims + ")");
    }
    return result;
}

// Returns a reference into the plan, which must therefore outlive its use; the tests keep the plan
// in a named variable for this. An unknown name throws, so that the test fails with the name in
// its message.
const planned_variable& variable(const file_plan& plan, const std::string& name) {
    for (const planned_variable& v : plan.variables) {
        if (v.name == name) {
            return v;
        }
    }
    throw std::runtime_error("no variable " + name);
}

// The attributes as "name" (copied), "name=text" or "name:number".
std::vector<std::string> attributes(const planned_variable& v) {
    std::vector<std::string> result;
    for (const planned_attribute& a : v.attributes) {
        // std::to_string keeps six decimals, so 0.1 and 0.1f both become 0.100000. Where the exact
        // value matters, a test compares the number or the fill value directly.
        result.push_back(a.text     ? a.name + "=" + *a.text
                         : a.number ? a.name + ":" + std::to_string(*a.number)
                                    : a.name);
    }
    return result;
}

// lat and lon have the lengths of source_grid's 2 rows and 3 columns, which a variable's last two
// dimensions must have to be on the grid.
const std::vector<std::pair<std::string, std::size_t>> cf_dims = {
    {"time", 2}, {"lat", 2}, {"lon", 3}, {"bnds", 2}, {"nv", 4}, {"depth", 5}};

TEST(FilePlan, RemapsWhatIsOnTheGridCopiesTheRestAndLeavesOutTheSourceGridsDescription) {
    const file_schema schema = schema_of(
        cf_dims, {{"time", NC_DOUBLE, {"time"}, {{"bounds", "time_bnds"}}},
                  {"time_bnds", NC_DOUBLE, {"time", "bnds"}},
                  {"lat", NC_DOUBLE, {"lat"}, {{"bounds", "lat_bnds"}}},
                  {"lon", NC_DOUBLE, {"lon"}},
                  {"lat_bnds", NC_DOUBLE, {"lat", "bnds"}},
                  {"lat2d", NC_DOUBLE, {"lat", "lon"}, {{"bounds", "lat2d_v"}}},
                  {"lon2d", NC_FLOAT, {"lat", "lon"}, {{"standard_name", "longitude"}}},
                  {"lat2d_v", NC_DOUBLE, {"lat", "lon", "nv"}},
                  {"sst", NC_FLOAT, {"time", "lat", "lon"}, {{"coordinates", "lat2d time"}}},
                  {"temp", NC_SHORT, {"time", "depth", "lat", "lon"}},
                  {"ids", NC_INT64, {"lat", "lon"}},
                  {"zonal", NC_DOUBLE, {"time", "lat"}},
                  {"turned", NC_DOUBLE, {"lon", "lat"}},
                  {"depth", NC_FLOAT, {"depth"}},
                  {"crs", NC_INT, {}}});
    const planned got = plan_of(schema);
    // lat and lon take the destination's lengths, 3 and 4, in their old places. nv goes because
    // only lat2d_v uses it, and that variable describes the source grid.
    EXPECT_EQ(got.dims, (std::vector<std::string>{"time 2 unlimited", "lat 3", "lon 4", "bnds 2",
                                                  "depth 5"}));
    // The destination's coordinates stand together ahead of the remapped variables, with lon_bnds
    // among them although the input has none. lat2d, lon2d and lat2d_v are dropped as the source
    // grid's description. crs is copied, as a variable without dimensions does not lie on the
    // grid.
    EXPECT_EQ(got.variables,
              (std::vector<std::string>{
                  "time copied (time)", "time_bnds copied (time,bnds)", "lat coordinate (lat)",
                  "lon coordinate (lon)", "lat_bnds coordinate (lat,bnds)",
                  "lon_bnds coordinate (lon,bnds)", "sst remapped (time,lat,lon)",
                  "temp remapped (time,depth,lat,lon)", "depth copied (depth)", "crs copied ()"}));
    // Only data that is lost gets a note: a type that is not remapped, a part of the grid, the
    // grid's dimensions in the wrong order. The source coordinates go without one, since the
    // destination's replace them.
    EXPECT_EQ(got.plan.notes,
              (std::vector<std::string>{
                  "The variable ids of the input file in.nc is left out: its type int64 is not "
                  "one korva_remap remaps",
                  "The variable zonal of the input file in.nc is left out: it lies on a part of "
                  "the source grid's dimensions (lat, lon)",
                  "The variable turned of the input file in.nc is left out: the source grid's "
                  "dimensions (lat, lon) are not its last ones"}));
    // Indices into the output's dimensions, where lat is 1 and lon is 2.
    EXPECT_EQ(got.plan.grid_dims, (std::vector<std::size_t>{1, 2}));
    // time and depth lie ahead of the grid, so temp has 2 * 5 = 10 levels in all.
    EXPECT_EQ(variable(got.plan, "temp").leading, 2u);
    // The coordinates of the source grid named are the destination's, a regular grid's
    // coordinate variables: not named.
    EXPECT_EQ(attributes(variable(got.plan, "sst")),
              (std::vector<std::string>{"_FillValue:" + std::to_string(missing_value),
                                        "coordinates=time"}));
    // These attributes are made for the destination; the input's lat has nothing but bounds.
    EXPECT_EQ(attributes(variable(got.plan, "lat")),
              (std::vector<std::string>{"units=degrees_north", "standard_name=latitude", "axis=Y",
                                        "bounds=lat_bnds"}));
}

TEST(FilePlan, OnlyTheVariablesAskedForAreRemappedAndEachMustBeOnTheGrid) {
    const file_schema schema = schema_of(cf_dims, {{"lat", NC_DOUBLE, {"lat"}},
                                                   {"a", NC_FLOAT, {"time", "lat", "lon"}},
                                                   {"b", NC_FLOAT, {"lat", "lon"}},
                                                   {"ids", NC_INT64, {"lat", "lon"}},
                                                   {"t", NC_DOUBLE, {"time"}}});
    const planned got = plan_of(schema, destination(), std::vector<std::string>{"b"});
    // a is on the grid but was not asked for, so it goes. t is not on the grid and is copied
    // without being asked for: the list chooses among the remapped variables only.
    EXPECT_EQ(got.variables,
              (std::vector<std::string>{
                  "lat coordinate (lat)", "lon coordinate (lon)", "lat_bnds coordinate (lat,bnds)",
                  "lon_bnds coordinate (lon,bnds)", "b remapped (lat,lon)", "t copied (time)"}));
    // A variable the user did not name is no surprise when it is absent, so neither a nor ids gets
    // a note.
    EXPECT_TRUE(got.plan.notes.empty());
    // Returns the text of the usage_problem that planning with this one name raises. The fallback
    // text makes a missing exception show up as a failed comparison.
    const auto problem = [&](const std::string& name) {
        try {
            plan_of(schema, destination(), std::vector<std::string>{name});
        } catch (const usage_problem& problem) {
            return problem.text;
        }
        return std::string("no problem");
    };
    // In a plan without a list of names such a variable is left out with a note; named by the
    // user, it is an error.
    EXPECT_EQ(problem("ids"), "--variables names ids, of the type int64 in the input file in.nc, "
                              "which korva_remap does not remap");
    EXPECT_EQ(problem("t"), "--variables names t, whose last dimensions in the input file in.nc "
                            "are not the source grid's 2 rows and 3 columns");
}

TEST(FilePlan, TheOutputKeepsTheInputsDimensionsAndTakesTheGridsNamesWhereTheyAreFree) {
    // bnds, used by what is copied, has the length of the bounds: it is theirs. nv, used by
    // what is left out only, goes.
    const std::vector<std::pair<std::string, std::size_t>> dims = {
        {"time", 0}, {"y", 2}, {"x", 3}, {"nv", 3}, {"bnds", 2}, {"free", 7}};
    // y names y_v as its bounds, which makes y_v part of the source grid's description; both are
    // left out, and the input's nv with them.
    const std::vector<variable_given> vars = {{"f", NC_DOUBLE, {"time", "y", "x"}},
                                              {"y_v", NC_DOUBLE, {"y", "x", "nv"}},
                                              {"y", NC_DOUBLE, {"y"}, {{"bounds", "y_v"}}},
                                              {"time_bnds", NC_DOUBLE, {"time", "bnds"}}};
    const planned regular = plan_of(schema_of(dims, vars));
    // y and x become lat and lon, as a regular grid's coordinate variables share their dimensions'
    // names. time stays with no records, and free stays although no variable uses it.
    EXPECT_EQ(regular.dims,
              (std::vector<std::string>{"time 0 unlimited", "lat 3", "lon 4", "bnds 2", "free 7"}));
    const planned curvilinear =
        plan_of(schema_of(dims, vars), destination(destination_layout::rows_and_columns));
    // With coordinates of two dimensions the input's names y and x can stay, at the new lengths 3
    // and 4. The input's nv of length 3 is gone, so the name is free for the 4 corners and is
    // added at the end.
    EXPECT_EQ(curvilinear.dims, (std::vector<std::string>{"time 0 unlimited", "y 3", "x 4",
                                                          "bnds 2", "free 7", "nv 4"}));
    // A chunk is one whole grid of one record. It is 1 along time even though time has no records
    // yet.
    EXPECT_EQ(variable(curvilinear.plan, "f").storage.chunks, (std::vector<std::size_t>{1, 3, 4}));

    // A kept dimension of a name the destination needs, of another length, is not merged.
    const auto stop = [&](const std::vector<std::pair<std::string, std::size_t>>& with,
                          const std::vector<variable_given>& using_it) {
        return testing::stop_message_of([&] { plan_of(schema_of(with, using_it), destination()); });
    };
    // y and x are to become lat and lon, but g keeps the input's lat of 9 in the output, and one
    // name cannot have the lengths 9 and 3.
    EXPECT_EQ(stop({{"y", 2}, {"x", 3}, {"lat", 9}},
                   {{"f", NC_DOUBLE, {"y", "x"}}, {"g", NC_DOUBLE, {"lat"}}}),
              "The destination grid's dimension lat of length 3 cannot be written to the output "
              "of the input file in.nc: the output keeps the input's dimension lat of length 9");
    // The grid's own lat and lon are replaced and cause no clash. bnds is kept for g with length 3
    // while the bounds need 2; with length 2 it would have been shared.
    EXPECT_EQ(stop({{"lat", 2}, {"lon", 3}, {"bnds", 3}},
                   {{"f", NC_DOUBLE, {"lat", "lon"}}, {"g", NC_DOUBLE, {"bnds"}}}),
              "The destination grid's dimension bnds of length 2 cannot be written to the output "
              "of the input file in.nc: the output keeps the input's dimension bnds of length 3");
    // Here the clash is between variables. No bounds attribute names this lon_bnds and it lies on
    // n, so it counts as data to be copied and holds on to its name.
    EXPECT_EQ(stop({{"lat", 2}, {"lon", 3}, {"n", 1}},
                   {{"f", NC_DOUBLE, {"lat", "lon"}}, {"lon_bnds", NC_DOUBLE, {"n"}}}),
              "The destination grid's coordinate lon_bnds cannot be written to the output of the "
              "input file in.nc: the output keeps the input's variable lon_bnds");
}

TEST(FilePlan, AttributesThatNameVariablesKeepOnlyWhatTheOutputHolds) {
    const file_schema schema = schema_of(
        {{"lat", 2}, {"lon", 3}, {"st", 4}},
        {{"lat", NC_DOUBLE, {"lat"}},
         {"lon", NC_DOUBLE, {"lon"}},
         {"area", NC_DOUBLE, {"lat"}},
         {"f",
          NC_DOUBLE,
          {"lat", "lon"},
          {{"coordinates", "lon height lat gone"},
           {"grid_mapping", "crs"},
           {"cell_measures", "area: area"},
           {"ancillary_variables", "f_error area"},
           {"long_name", "field"}}},
         {"f_error", NC_DOUBLE, {"lat", "lon"}},
         {"height", NC_DOUBLE, {}},
         {"crs", NC_INT, {}},
         {"station", NC_DOUBLE, {"st"}, {{"coordinates", "lat height"}, {"grid_mapping", "crs"}}}});
    const planned regular = plan_of(schema);
    // From coordinates, lon and lat go because the destination replaces them and gone because it
    // does not exist; height stays. cell_measures goes as a whole since area is its only variable,
    // while ancillary_variables still has f_error. long_name names no variable and is copied.
    EXPECT_EQ(attributes(variable(regular.plan, "f")),
              (std::vector<std::string>{"_FillValue:" + std::to_string(missing_value),
                                        "coordinates=height", "ancillary_variables=f_error",
                                        "long_name"}));
    // station is not on the grid, so its values stay as they were and its grid_mapping still
    // holds. Its coordinates lose lat all the same, as the output's lat is the destination's.
    EXPECT_EQ(attributes(variable(regular.plan, "station")),
              (std::vector<std::string>{"coordinates=height", "grid_mapping"}));
    // The variable left out comes first, then the attributes in the order of the variables and of
    // their attributes. That f loses lon and lat is not noted, but that station loses lat is:
    // nothing takes its place there.
    EXPECT_EQ(regular.plan.notes,
              (std::vector<std::string>{
                  "The variable area of the input file in.nc is left out: it lies on a part of "
                  "the source grid's dimensions (lat, lon)",
                  "The attribute coordinates of the variable f loses the name gone, which is not "
                  "in the output",
                  "The attribute grid_mapping of the variable f is left out: crs describes the "
                  "source grid",
                  "The attribute cell_measures of the variable f is left out: it names area, "
                  "which is not in the output",
                  "The attribute ancillary_variables of the variable f loses the name area, which "
                  "is not in the output",
                  "The attribute coordinates of the variable station loses the name lat, which "
                  "describes the source grid"}));
    // A destination of another kind is named by the remapped variables' coordinates.
    const planned curvilinear = plan_of(schema, destination(destination_layout::rows_and_columns));
    // Index 1 comes after _FillValue. The destination's lat and lon are put first, then what is
    // left of the input's list, here height.
    EXPECT_EQ(attributes(variable(curvilinear.plan, "f"))[1], "coordinates=lat lon height");
    // f_error has no coordinates attribute in the input and gets one, since a reader could not
    // find its positions otherwise.
    EXPECT_EQ(attributes(variable(curvilinear.plan, "f_error")),
              (std::vector<std::string>{"_FillValue:" + std::to_string(missing_value),
                                        "coordinates=lat lon"}));
    // There is no axis attribute here, unlike on a regular grid: a latitude of two dimensions is
    // not the axis of either.
    EXPECT_EQ(attributes(variable(curvilinear.plan, "lat")),
              (std::vector<std::string>{"units=degrees_north", "standard_name=latitude",
                                        "bounds=lat_bnds"}));
}

TEST(FilePlan, RemappedValuesAreFloatsOrDoublesWithTheirFillValueInTheirType) {
    const file_schema schema = schema_of(
        {{"lat", 2}, {"lon", 3}},
        {{"f", NC_FLOAT, {"lat", "lon"}, {{"units", "K"}}, {{"valid_max", 400.0}}, 0.1},
         {"d", NC_DOUBLE, {"lat", "lon"}, {}, {{"missing_value", 0.1}}, 0.1},
         {"n", NC_FLOAT, {"lat", "lon"}, {}, {}, std::nan("")},
         {"i", NC_INT, {"lat", "lon"}, {}, {{"valid_max", 9.0}}, -1.0},
         {"p",
          NC_SHORT,
          {"lat", "lon"},
          {},
          {{"scale_factor", 0.5}, {"add_offset", 10.0}, {"valid_min", 0.0}},
          -1.0},
         {"q", NC_FLOAT, {"lat", "lon"}, {{"_Unsigned", "false"}}, {{"add_offset", 0.25}}}});
    const file_plan plan = plan_of(schema).plan;
    const auto type_and_fill = [&](const std::string& name) {
        const planned_variable& v = variable(plan, name);
        return std::pair{v.type, v.fill};
    };
    // The fill value is rounded to the variable's own type. As a double, 0.1 would not equal the
    // 0.1f that the file's floats hold, and missing cells would not be recognised.
    EXPECT_EQ(type_and_fill("f"), std::pair(NC_FLOAT, static_cast<double>(0.1f)));
    // f keeps its type and is not packed, so valid_max still applies and is copied.
    EXPECT_EQ(
        attributes(variable(plan, "f")),
        (std::vector<std::string>{"_FillValue:" + std::to_string(0.1f), "units", "valid_max"}));
    EXPECT_EQ(type_and_fill("d"), std::pair(NC_DOUBLE, 0.1));
    EXPECT_EQ(variable(plan, "d").attributes.size(), 2u); // _FillValue, missing_value
    EXPECT_EQ(variable(plan, "d").attributes[1].name, "missing_value");
    // missing_value carries a number of its own rather than being copied from the input, so it
    // agrees with _FillValue.
    EXPECT_EQ(variable(plan, "d").attributes[1].number, 0.1);
    // nan is unequal to itself, so the pair comparison used for the others would fail here.
    EXPECT_TRUE(std::isnan(variable(plan, "n").fill));
    // Means of integers are not integers, so i becomes double; its fill value -1 is kept.
    EXPECT_EQ(type_and_fill("i"), std::pair(NC_DOUBLE, -1.0));
    // valid_max goes here, unlike in f, as it was given for the stored integers.
    EXPECT_EQ(attributes(variable(plan, "i")),
              (std::vector<std::string>{"_FillValue:" + std::to_string(-1.0)}));
    // Packed: unpacked, the fill value with them, without what describes the stored values.
    EXPECT_EQ(type_and_fill("p"), std::pair(NC_DOUBLE, 9.5));
    // The two numbers leave the attributes and become fields of the planned variable, for
    // unpacking the values. The fill value unpacks in the same way: -1 * 0.5 + 10 = 9.5.
    EXPECT_EQ(variable(plan, "p").scale_factor, 0.5);
    EXPECT_EQ(variable(plan, "p").add_offset, 10.0);
    EXPECT_EQ(attributes(variable(plan, "p")),
              (std::vector<std::string>{"_FillValue:" + std::to_string(9.5)}));
    // add_offset alone is enough to count as packed and to turn a float into a double. With no
    // fill value in the input, missing_value is used as it is, without the offset of 0.25.
    EXPECT_EQ(type_and_fill("q"), std::pair(NC_DOUBLE, missing_value));
    EXPECT_EQ(attributes(variable(plan, "q")),
              (std::vector<std::string>{"_FillValue:" + std::to_string(missing_value)}));
}

TEST(FilePlan, TheHistoryGetsItsLineFirst) {
    file_schema schema = schema_of({{"lat", 2}, {"lon", 3}}, {{"f", NC_FLOAT, {"lat", "lon"}}});
    schema.attributes.push_back({"title", NC_CHAR, 1, "t", {}});
    // With no history in the input, the attribute is added after the others and holds the new line
    // alone.
    EXPECT_EQ(plan_of(schema).plan.attributes.back().text, "line");
    // source follows history, so the indices below show that history keeps its place when it is
    // extended.
    schema.attributes.push_back({"history", NC_CHAR, 3, "old", {}});
    schema.attributes.push_back({"source", NC_CHAR, 1, "s", {}});
    const file_plan plan = plan_of(schema).plan;
    ASSERT_EQ(plan.attributes.size(), 3u);
    EXPECT_EQ(plan.attributes[0].name, "title");
    // An attribute without text of its own is one to be copied from the input; only history gets a
    // new text.
    EXPECT_FALSE(plan.attributes[0].text);
    EXPECT_EQ(plan.attributes[1].text, "line\nold");
    EXPECT_FALSE(plan.attributes[2].text);
}

} // namespace
} // namespace korva
