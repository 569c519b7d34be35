/*
 * Turns a request (an input file's schema, a source grid, a destination grid's coordinates and the
 * user's options) into the plan of the remapped output: its dimensions, variables and attributes.
 * The work goes in three passes over shared state: sorting gives each input variable a fate, the
 * dimension pass uses the fates to build the output's dimensions and the map from input to output
 * indices, and the variable pass uses both. The passes therefore have to run in that order. What
 * the output loses on the way is mostly recorded as a note in the plan, while a request that
 * cannot be met is thrown as usage_problem or Stop.
 */
#include "file_plan.hpp"

#include "cf_names.hpp"
#include "command_line.hpp"
#include "grid_order.hpp"
#include "history_line.hpp"
#include "input_read.hpp"
#include "missing_value.hpp"
#include "stop.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>

namespace korva {

namespace {

using dimension_list = std::vector<std::size_t>;

// What becomes of each input variable.
enum class fate { copied, remapped, grid, left_out };

// The input's variables as the plan sorts them.
struct sorting {
    // Indexed like the schema's variables, as on_grid is; the two are sized together in
    // sort_variables.
    std::vector<fate> fates;
    // Empty for a variable whose last extents differ from the grid's. A value says only that the
    // lengths match, not that the variable is remapped.
    std::vector<std::optional<dimension_list>> on_grid; // the grid's dimensions of each
    dimension_list grid_dims;                           // those of the remapped variables
};

// Splits at whitespace, so runs of blanks yield no empty names and an empty text yields an empty
// list.
std::vector<std::string> names_in(std::string_view text) {
    std::vector<std::string> names;
    std::istringstream words{std::string(text)};
    for (std::string word; words >> word;) {
        names.push_back(word);
    }
    return names;
}

// The separator goes in front of a name once the text is no longer empty, so the result has none
// at either end: lat and lon with ", " give "lat, lon".
std::string joined(const std::vector<std::string>& names, std::string_view between = " ") {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : std::string(between)) + name;
    }
    return text;
}

// The source grid's extents in file order: (rows, columns), or (cells).
dimension_list grid_extents(const grid_description& source) {
    // The grid description holds its dimensions in the reverse of file order, so they are walked
    // backwards: dims of {360, 180} give {180, 360}, that is 180 rows of 360 columns. The test d--
    // > 0 compares before it decrements, which lets the unsigned index reach 0 without the loop
    // running on.
    dimension_list extents;
    for (std::size_t d = source.dims.size(); d-- > 0;) {
        extents.push_back(static_cast<std::size_t>(source.dims[d]));
    }
    return extents;
}

// Words for messages. A list of two is rows and columns; otherwise the first extent is given as
// cells, with 0 for an empty list.
std::string extents_text(const dimension_list& extents) {
    if (extents.size() == 2) {
        return std::to_string(extents[0]) + " rows and " + std::to_string(extents[1]) + " columns";
    }
    return std::to_string(extents.empty() ? 0 : extents[0]) + " cells";
}

// Holds the state of one planning run. The const helpers read the fates and dimension maps that
// earlier passes filled, so what they return depends on when they are called.
class planner {
  public:
    // Keeps references to the request and its schema, which must outlive the planner. Only the
    // extents are computed here.
    explicit planner(const plan_request& request)
        : request_(request), schema_(request.schema), extents_(grid_extents(request.source)) {}

    file_plan plan();

  private:
    const schema_variable& var(std::size_t v) const { return schema_.variables[v]; }
    std::optional<dimension_list> grid_dims_of(const schema_variable& v) const;
    bool is_grid_coordinate_like(const schema_variable& v) const;
    std::set<std::size_t> grid_description_variables() const;
    void sort_variables();
    void check_variables_asked() const;
    std::string dims_text(const dimension_list& dims) const;
    void plan_dimensions();
    void plan_variables();
    // Needs destination_dims_ and bounds_dim_, so it can be called only after plan_dimensions.
    planned_variable destination_variable(destination_item item) const;
    // A variable of the output made of the input's v, stored as it.
    planned_variable made_of(std::size_t v, variable_role role) const;
    planned_variable remapped_variable(std::size_t v);
    planned_variable copied_variable(std::size_t v);
    std::vector<planned_attribute> rewritten_attributes(const schema_variable& v, bool remapped);
    std::string why_absent(const std::string& name) const;
    bool kept(const std::string& name) const;
    // The map has no entry for input dimensions that the output drops, and at() throws for those.
    // Callers rely on sort_variables having left out the variables that would ask for one.
    std::size_t output_dim(std::size_t input_dim) const { return dim_map_.at(input_dim); }
    // For losses that do not stop the run; they travel with the plan to its caller.
    void note(std::string line) { plan_.notes.push_back(std::move(line)); }

    const plan_request& request_;
    const file_schema& schema_;
    dimension_list extents_;
    sorting sorted_;
    file_plan plan_;
    std::map<std::size_t, std::size_t> dim_map_; // input dimension to output dimension
    // In the grid's order, rows before columns. While plan_dimensions runs it briefly holds only
    // the newly made dimensions.
    dimension_list destination_dims_;            // the output's grid dimensions
    // Empty when the destination has no vertices; the bounds variables and the bounds attributes
    // are then not planned.
    std::optional<std::size_t> bounds_dim_;
};

// Compares lengths, not names, of the last dimensions with the grid's extents. With extents {180,
// 360}, a variable (time, lat, lon) of lengths 12, 180 and 360 gives the indices of lat and lon;
// one of lengths 12, 360 and 180 gives nothing.
std::optional<dimension_list> planner::grid_dims_of(const schema_variable& v) const {
    const std::size_t rank = extents_.size();
    // Fewer dimensions than the grid has would make the iterator arithmetic below run before the
    // beginning.
    if (v.dims.size() < rank) {
        return std::nullopt;
    }
    const dimension_list last(v.dims.end() - static_cast<std::ptrdiff_t>(rank), v.dims.end());
    for (std::size_t d = 0; d < rank; ++d) {
        if (schema_.dims[last[d]].length != extents_[d]) {
            return std::nullopt;
        }
    }
    return last;
}

// A variable on the grid that holds latitudes or longitudes, by its units or its standard name.
bool planner::is_grid_coordinate_like(const schema_variable& v) const {
    const std::optional<std::string> units = v.text(cf::units);
    const std::optional<std::string> standard_name = v.text(cf::standard_name);
    return (units && (is_degrees_north(*units) || is_degrees_east(*units))) ||
           (standard_name && (*standard_name == cf::latitude || *standard_name == cf::longitude));
}

// The variables that describe the source grid: the coordinate variables of the dimensions
// that variables lie on the grid along, the variables on those dimensions named in a
// coordinates attribute or holding latitudes or longitudes, the bounds of all these, and the
// variables on such dimensions and one more that a bounds attribute names.
std::set<std::size_t> planner::grid_description_variables() const {
    // Reads sorted_.on_grid, which must be filled first. The first loop gathers the distinct
    // dimension lists along which variables lie on the grid; the second needs that set complete,
    // since a coordinate variable may stand before the data variable that brings its dimensions
    // in.
    std::set<std::size_t> grid;
    std::set<dimension_list> pairs;
    for (std::size_t v = 0; v < schema_.variables.size(); ++v) {
        if (const std::optional<dimension_list> dims = sorted_.on_grid[v]) {
            pairs.insert(*dims);
            // The dimensions must be exactly the grid's: a field (time, lat, lon) with latitude
            // units is not taken for a coordinate by this test.
            if (var(v).dims == *dims && is_grid_coordinate_like(var(v))) {
                grid.insert(v);
            }
            for (const std::string& name : names_in(var(v).text(cf::coordinates).value_or(""))) {
                const std::optional<std::size_t> named = schema_.variable(name);
                // A name in a coordinates attribute counts only if its variable lies on just the
                // grid's dimensions, so an auxiliary coordinate such as a height along the levels
                // is not drawn in.
                if (named && var(*named).dims == *dims) {
                    grid.insert(*named);
                }
            }
        }
    }
    for (std::size_t v = 0; v < schema_.variables.size(); ++v) {
        const schema_variable& candidate = var(v);
        for (const dimension_list& dims : pairs) {
            for (const std::size_t d : dims) {
                // The coordinate variable of a dimension: one-dimensional and of the dimension's
                // own name, as lat(lat) is.
                if (candidate.dims == dimension_list{d} && candidate.name == schema_.dims[d].name) {
                    grid.insert(v);
                }
            }
        }
        const std::optional<std::string> bounds = candidate.text(cf::bounds);
        const std::optional<std::size_t> named = bounds ? schema_.variable(*bounds) : std::nullopt;
        // A scalar has no last dimension to take off, and end() - 1 below would be invalid for it.
        if (named && !var(*named).dims.empty()) {
            const dimension_list& dims = var(*named).dims;
            // Without its last dimension, that of the vertices, a bounds variable must lie on
            // exactly a grid's dimensions: (y, x, nv) matches the list (y, x).
            if (pairs.contains(dimension_list(dims.begin(), dims.end() - 1))) {
                grid.insert(*named);
            }
        }
    }
    // The bounds of what describes the grid describe it too.
    for (const std::size_t v : std::set<std::size_t>(grid)) {
        // The loop goes over a copy, because grid grows inside it. This adds the bounds of
        // one-dimensional coordinates, such as lat_bnds(lat, nv), which the test above misses on a
        // grid of rows and columns; bounds named by variables added here are not followed.
        if (const std::optional<std::string> bounds = var(v).text(cf::bounds)) {
            if (const std::optional<std::size_t> named = schema_.variable(*bounds)) {
                grid.insert(*named);
            }
        }
    }
    return grid;
}

std::string planner::dims_text(const dimension_list& dims) const {
    std::vector<std::string> names;
    for (const std::size_t d : dims) {
        names.push_back(schema_.dims[d].name);
    }
    return "(" + joined(names, ", ") + ")";
}

// Checks the names the user gave, after the grid's own variables have their fate and before
// anything is marked as remapped. A name that passes is therefore remapped by sort_variables,
// unless the dimensions conflict there. Without a list there is nothing to check.
void planner::check_variables_asked() const {
    if (!request_.variables) {
        return;
    }
    for (const std::string& name : *request_.variables) {
        const std::optional<std::size_t> v = schema_.variable(name);
        const std::string named = "--variables names " + name;
        if (!v) {
            throw usage_problem{named + ", which " + request_.file + " does not hold"};
        }
        // Tested before the shape, since a two-dimensional latitude lies on the grid too and would
        // pass the tests that follow.
        if (sorted_.fates[*v] == fate::grid) {
            throw usage_problem{named + ", a coordinate of the source grid in " + request_.file +
                                ", which the destination grid's coordinates replace"};
        }
        if (!sorted_.on_grid[*v]) {
            throw usage_problem{named + ", whose last dimensions in " + request_.file +
                                " are not the source grid's " + extents_text(extents_)};
        }
        // The decision rests on the type the values are read as, while the message names the type
        // in the file.
        if (!is_level_type(var(*v).read_type)) {
            throw usage_problem{named + ", of the type " + type_name(var(*v).type) + " in " +
                                request_.file + ", which korva_remap does not remap"};
        }
    }
}

// Gives each variable its fate in steps that depend on each other: copied at first, then grid for
// what describes the source grid, then remapped for what qualifies, and last left_out for copied
// variables that still touch the remapped grid's dimensions.
void planner::sort_variables() {
    const std::size_t count = schema_.variables.size();
    sorted_.fates.assign(count, fate::copied);
    sorted_.on_grid.resize(count);
    for (std::size_t v = 0; v < count; ++v) {
        sorted_.on_grid[v] = grid_dims_of(var(v));
    }
    for (const std::size_t v : grid_description_variables()) {
        sorted_.fates[v] = fate::grid;
    }
    check_variables_asked();
    // Without a list of names, every variable counts as asked for.
    const auto asked = [&](const schema_variable& v) {
        return !request_.variables ||
               std::find(request_.variables->begin(), request_.variables->end(), v.name) !=
                   request_.variables->end();
    };
    // The first variable that qualifies fixes the grid's dimensions; the later ones must lie on
    // the same.
    std::optional<std::size_t> first;
    for (std::size_t v = 0; v < count; ++v) {
        if (sorted_.fates[v] != fate::grid && sorted_.on_grid[v] &&
            is_level_type(var(v).read_type) && asked(var(v))) {
            if (!first) {
                first = v;
                sorted_.grid_dims = *sorted_.on_grid[v];
            } else if (*sorted_.on_grid[v] != sorted_.grid_dims) {
                // The plan has room for one set of source grid dimensions. Two sets of equal
                // lengths, say (lat, lon) and (lat_2, lon_2), both pass the length test, so the
                // choice is left to the user.
                throw Stop("The variables " + var(*first).name + " and " + var(v).name + " of " +
                           request_.file + " lie on the source grid along other dimensions, " +
                           dims_text(sorted_.grid_dims) + " and " + dims_text(*sorted_.on_grid[v]) +
                           ": give those to remap with --variables");
            }
            sorted_.fates[v] = fate::remapped;
        }
    }
    // Past this point grid_dims is not empty, which plan_dimensions needs for its min_element.
    if (!first) {
        throw Stop("No variable of " + request_.file + " has the source grid's " +
                   extents_text(extents_) + " as its last dimensions: there is nothing to remap");
    }
    // The grid's dimensions do not reach the output, so a copied variable that uses one could not
    // be written. One on a different set of dimensions that shares none with the grid stays
    // copied, even where its lengths match the grid's.
    const dimension_list& grid = sorted_.grid_dims;
    for (std::size_t v = 0; v < count; ++v) {
        const schema_variable& candidate = var(v);
        const bool on_grid_dims =
            std::any_of(candidate.dims.begin(), candidate.dims.end(), [&](std::size_t d) {
                return std::find(grid.begin(), grid.end(), d) != grid.end();
            });
        if (sorted_.fates[v] != fate::copied || !on_grid_dims) {
            continue;
        }
        sorted_.fates[v] = fate::left_out;
        const std::string left_out =
            "The variable " + candidate.name + " of " + request_.file + " is left out: ";
        // An empty optional compares unequal to the list, so this branch takes only variables that
        // lie on the remapped grid as their last dimensions.
        if (sorted_.on_grid[v] == grid) {
            // A variable that a given list does not name is dropped without a note, since the user
            // chose the others. One that the list names with an unsuitable type was already
            // refused, so the note appears only when no list was given.
            if (asked(candidate)) {
                note(left_out + "its type " + type_name(candidate.type) +
                     " is not one korva_remap remaps");
            }
        } else if (std::all_of(grid.begin(), grid.end(), [&](std::size_t d) {
                       return std::find(candidate.dims.begin(), candidate.dims.end(), d) !=
                              candidate.dims.end();
                   })) {
            // All the grid's dimensions are there but in another place, as in (lat, lon, time).
            note(left_out + "the source grid's dimensions " + dims_text(grid) +
                 " are not its last ones");
        } else {
            // Only some of them are there, as in a mean over longitudes (time, lat).
            note(left_out + "it lies on a part of the source grid's dimensions " + dims_text(grid));
        }
    }
}

// The output's dimensions: the input's that what is copied or remapped uses, those no variable
// uses, and the unlimited ones, in their order, the destination grid's in the place of the
// source grid's; the bounds' last.
void planner::plan_dimensions() {
    const std::size_t count = schema_.dims.size();
    // Two separate facts: used marks dimensions of copied or remapped variables, used_by_any those
    // of whatever variable. A dimension in the second but not in the first served only variables
    // that are not carried over, such as the vertices of the source's bounds, and is dropped
    // unless it is unlimited.
    std::vector<bool> used(count, false), used_by_any(count, false);
    for (std::size_t v = 0; v < schema_.variables.size(); ++v) {
        for (const std::size_t d : var(v).dims) {
            used_by_any[d] = true;
            if (sorted_.fates[v] == fate::copied || sorted_.fates[v] == fate::remapped) {
                used[d] = true;
            }
        }
    }
    const destination_coordinates& destination = request_.destination;
    std::vector<std::pair<std::string_view, std::size_t>> grid;
    // Names and lengths in the order of destination.shape, rows before columns; destination_dims_
    // ends up in this same order.
    switch (destination.layout) {
    case destination_layout::regular:
        grid = {{cf::lat_dim, destination.shape[0]}, {cf::lon_dim, destination.shape[1]}};
        break;
    case destination_layout::rows_and_columns:
        grid = {{cf::y_dim, destination.shape[0]}, {cf::x_dim, destination.shape[1]}};
        break;
    case destination_layout::cells:
        grid = {{cf::cell_dim, destination.shape[0]}};
        break;
    }
    const auto is_grid = [&](std::size_t d) {
        return std::find(sorted_.grid_dims.begin(), sorted_.grid_dims.end(), d) !=
               sorted_.grid_dims.end();
    };
    // Input indices in ascending order. The source grid's dimensions are never among them, so a
    // destination dimension named lat does not clash with a source dimension lat.
    std::vector<std::size_t> kept;
    for (std::size_t d = 0; d < count; ++d) {
        if (!is_grid(d) && (used[d] || !used_by_any[d] || schema_.dims[d].unlimited)) {
            kept.push_back(d);
        }
    }
    // A destination dimension of a name that a kept dimension has is that dimension, where
    // their lengths agree.
    const auto placed = [&](std::string_view name,
                            std::size_t length) -> std::optional<std::size_t> {
        for (const std::size_t d : kept) {
            if (schema_.dims[d].name == name) {
                // Two dimensions of one name cannot stand in a netCDF group, so the kept one has
                // to serve for both or the plan stops. An unlimited one is refused even where its
                // present length agrees.
                if (schema_.dims[d].length != length || schema_.dims[d].unlimited) {
                    throw Stop("The destination grid's dimension " + std::string(name) +
                               " of length " + std::to_string(length) +
                               " cannot be written to the output of " + request_.file +
                               ": the output keeps the input's dimension " + std::string(name) +
                               " of length " + std::to_string(schema_.dims[d].length));
                }
                return d;
            }
        }
        return std::nullopt;
    };
    // Found before any dimension is written, so that write_grid makes only those that no kept
    // dimension can stand for.
    std::vector<std::optional<std::size_t>> grid_placed;
    for (const auto& [name, length] : grid) {
        grid_placed.push_back(placed(name, length));
    }
    const std::size_t first_grid_dim =
        *std::min_element(sorted_.grid_dims.begin(), sorted_.grid_dims.end());
    bool grid_written = false;
    // Appends the new dimensions together at one place and leaves their output indices in
    // destination_dims_; dimensions shared with a kept one are skipped here and put in below.
    const auto write_grid = [&] {
        for (std::size_t g = 0; g < grid.size(); ++g) {
            if (!grid_placed[g]) {
                destination_dims_.push_back(plan_.dims.size());
                plan_.dims.push_back({std::string(grid[g].first), grid[g].second, false});
            }
        }
        grid_written = true;
    };
    for (std::size_t d = 0; d < count; ++d) {
        // Comes true once, at the source grid's earliest dimension. For (time, lat, lon) the
        // output gets time at 0, then the destination's two at 1 and 2. As first_grid_dim is below
        // count, the grid is always written within the loop.
        if (d >= first_grid_dim && !grid_written) {
            write_grid();
        }
        if (std::find(kept.begin(), kept.end(), d) != kept.end()) {
            dim_map_[d] = plan_.dims.size();
            plan_.dims.push_back(
                {schema_.dims[d].name, schema_.dims[d].length, schema_.dims[d].unlimited});
        }
    }
    // The grid's dimensions that are kept ones, in the grid's order.
    dimension_list ordered;
    // Merges shared and new dimensions back into the grid's order. If lat is a kept dimension at
    // output index 0 and lon was made at index 2, destination_dims_ goes from {2} to {0, 2}.
    // next_new counts only the new ones.
    std::size_t next_new = 0;
    for (std::size_t g = 0; g < grid.size(); ++g) {
        ordered.push_back(grid_placed[g] ? dim_map_.at(*grid_placed[g])
                                         : destination_dims_[next_new++]);
    }
    destination_dims_ = ordered;
    // No vertices means no bounds, and bounds_dim_ stays empty. Otherwise a kept dimension of the
    // right name and length is shared, under the same rule as for the grid's dimensions.
    if (destination.vertices > 0) {
        const std::string_view name =
            destination.layout == destination_layout::regular ? cf::bounds_dim : cf::vertices_dim;
        if (const std::optional<std::size_t> d = placed(name, destination.vertices)) {
            bounds_dim_ = dim_map_.at(*d);
        } else {
            bounds_dim_ = plan_.dims.size();
            plan_.dims.push_back({std::string(name), destination.vertices, false});
        }
    }
    plan_.grid_dims = sorted_.grid_dims;
}

// True for a variable of the input that goes into the output under its own name. A name the input
// does not hold gives false, as do grid and left_out variables.
bool planner::kept(const std::string& name) const {
    const std::optional<std::size_t> v = schema_.variable(name);
    return v && (sorted_.fates[*v] == fate::copied || sorted_.fates[*v] == fate::remapped);
}

// Why the output has no variable name that an attribute names.
std::string planner::why_absent(const std::string& name) const {
    const std::optional<std::size_t> v = schema_.variable(name);
    return v && sorted_.fates[*v] == fate::grid ? ", which describes the source grid"
                                                : ", which is not in the output";
}

// The attributes of the input variable v as the output has them: those that name variables
// keep only what the output holds, the coordinates of a remapped variable name the
// destination grid's where it is not regular, and a remapped variable loses its grid mapping,
// which describes the source grid's coordinates.
std::vector<planned_attribute> planner::rewritten_attributes(const schema_variable& v,
                                                             bool remapped) {
    // On a regular grid lat and lon are coordinate variables, found by the names of their
    // dimensions, so they need no coordinates attribute. The other layouts have to name them.
    const bool coordinates_named = request_.destination.layout != destination_layout::regular;
    const std::string of = " of the variable " + v.name;
    std::vector<planned_attribute> attributes;
    bool coordinates_written = false;
    for (const schema_attribute& a : v.attributes) {
        const auto is = [&](auto names) {
            return std::find(names.begin(), names.end(), a.name) != names.end();
        };
        // An entry with a name alone, without text or number, stands for an attribute left as the
        // input has it. One that is not text cannot name variables.
        if (!a.text) {
            attributes.push_back({a.name, {}, {}});
            continue;
        }
        const std::string& text = *a.text;
        if (a.name == cf::coordinates) {
            std::vector<std::string> names;
            bool grid_named = false;
            for (const std::string& name : names_in(text)) {
                const std::optional<std::size_t> named = schema_.variable(name);
                const bool of_the_grid = named && sorted_.fates[*named] == fate::grid;
                // The source grid's names are replaced by one "lat lon" in the place of the first
                // of them. For a layout that is not regular, "lon lat height" becomes "lat lon
                // height" if height is kept; for a regular one it becomes "height".
                if (of_the_grid && remapped) {
                    if (coordinates_named && !grid_named) {
                        names.push_back(std::string(cf::lat) + " " + std::string(cf::lon));
                    }
                    grid_named = true;
                } else if (kept(name)) {
                    names.push_back(name);
                } else {
                    note("The attribute coordinates" + of + " loses the name " + name +
                         why_absent(name));
                }
            }
            // The attribute named other coordinates but none of the source grid's, so the
            // destination's are put in front.
            if (remapped && coordinates_named && !grid_named) {
                names.insert(names.begin(), std::string(cf::lat) + " " + std::string(cf::lon));
            }
            // Set even if the attribute is dropped because no name is left. That happens only
            // where the destination's coordinates need no naming, so the addition at the end is
            // not missed.
            coordinates_written = true;
            if (!names.empty()) {
                attributes.push_back({a.name, joined(names), {}});
            }
        } else if (a.name == cf::grid_mapping && remapped) {
            // Only a remapped variable loses it here. For a copied one the name is tested further
            // down, like other single names.
            note("The attribute grid_mapping" + of + " is left out: " + text +
                 " describes the source grid");
        } else if (is(cf::name_lists)) {
            std::vector<std::string> names;
            for (const std::string& name : names_in(text)) {
                if (kept(name)) {
                    names.push_back(name);
                } else {
                    note("The attribute " + a.name + of + " loses the name " + name +
                         why_absent(name));
                }
            }
            if (!names.empty()) {
                attributes.push_back({a.name, joined(names), {}});
            }
        } else if (is(cf::name_pairs) || is(cf::single_names) || a.name == cf::grid_mapping) {
            // The names of "key: name" pairs, or the one name; the attribute goes where one of
            // them is not in the output.
            std::optional<std::string> absent;
            // Words ending in a colon are keys, so "area: cell_area" tests cell_area alone. The
            // first absent name is kept for the note.
            for (const std::string& word : names_in(text)) {
                if (!word.ends_with(':') && !kept(word) && !absent) {
                    absent = word;
                }
            }
            if (absent) {
                note("The attribute " + a.name + of + " is left out: it names " + *absent +
                     why_absent(*absent));
            } else {
                attributes.push_back({a.name, {}, {}});
            }
        } else {
            attributes.push_back({a.name, {}, {}});
        }
    }
    // The input had no coordinates attribute as text, so nothing above has named the
    // destination's.
    if (remapped && coordinates_named && !coordinates_written) {
        attributes.push_back(
            {std::string(cf::coordinates), std::string(cf::lat) + " " + std::string(cf::lon), {}});
    }
    return attributes;
}

// Builds lat, lon or the bounds of one of them. The input index is left unset, since no input
// variable stands behind these.
planned_variable planner::destination_variable(destination_item item) const {
    const destination_coordinates& destination = request_.destination;
    const bool regular = destination.layout == destination_layout::regular;
    const bool is_lat = item == destination_item::lat || item == destination_item::lat_bounds;
    planned_variable p;
    p.role = variable_role::coordinate;
    p.item = item;
    p.type = NC_DOUBLE;
    if (regular) {
        // A regular grid has lat along the rows' dimension and lon along the columns'; in the
        // other layouts both lie on all the grid's dimensions.
        p.dims = {destination_dims_[is_lat ? 0 : 1]};
    } else {
        p.dims = destination_dims_;
    }
    if (item == destination_item::lat_bounds || item == destination_item::lon_bounds) {
        p.name = std::string(is_lat ? cf::lat_bounds : cf::lon_bounds);
        // The vertices come last, after the grid's dimensions. The caller asks for bounds only
        // when bounds_dim_ is set, and they return here without attributes of their own.
        p.dims.push_back(*bounds_dim_);
        return p;
    }
    p.name = std::string(is_lat ? cf::lat : cf::lon);
    const auto text = [](std::string_view name, std::string_view value) {
        return planned_attribute{std::string(name), std::string(value), {}};
    };
    p.attributes.push_back(text(cf::units, is_lat ? cf::degrees_north : cf::degrees_east));
    p.attributes.push_back(text(cf::standard_name, is_lat ? cf::latitude : cf::longitude));
    if (regular) {
        p.attributes.push_back(text(cf::axis, is_lat ? cf::y_axis : cf::x_axis));
    }
    if (bounds_dim_) {
        p.attributes.push_back(text(cf::bounds, is_lat ? cf::lat_bounds : cf::lon_bounds));
    }
    return p;
}

planned_variable planner::made_of(std::size_t v, variable_role role) const {
    planned_variable p;
    p.name = var(v).name;
    p.role = role;
    p.input = v;
    p.storage = var(v).storage;
    return p;
}

// Plans a variable whose leading dimensions are kept and whose last ones become the destination
// grid's. It reads the lengths in plan_.dims for the chunks, so the dimensions have to be
// complete.
planned_variable planner::remapped_variable(std::size_t v) {
    const schema_variable& input = var(v);
    planned_variable p = made_of(v, variable_role::remapped);
    p.leading = input.dims.size() - extents_.size();
    for (std::size_t d = 0; d < p.leading; ++d) {
        p.dims.push_back(output_dim(input.dims[d]));
    }
    p.dims.insert(p.dims.end(), destination_dims_.begin(), destination_dims_.end());
    // Gives nothing for an attribute that is missing or holds no numbers, text included.
    const auto first_number = [&](std::string_view name) -> std::optional<double> {
        const schema_attribute* a = input.attribute(name);
        return a != nullptr && !a->numbers.empty() ? std::optional(a->numbers.front())
                                                   : std::nullopt;
    };
    p.scale_factor = first_number(cf::scale_factor);
    p.add_offset = first_number(cf::add_offset);
    // One of the two attributes is enough; the missing one leaves the value unchanged below.
    const bool packed = p.scale_factor || p.add_offset;
    const bool stored_as_is = input.read_type == NC_FLOAT || input.read_type == NC_DOUBLE;
    // Only unpacked floats stay floats. Packed values and integers become doubles, since
    // interpolated results are in general not whole numbers.
    p.type = input.read_type == NC_FLOAT && !packed ? NC_FLOAT : NC_DOUBLE;
    if (input.fill_value) {
        // The output holds unpacked values, so the fill value is unpacked like the data, scaled
        // first and then shifted: -999 with a scale_factor of 0.5 and an add_offset of 10 gives
        // -489.5.
        double fill = *input.fill_value;
        if (p.scale_factor) {
            fill = fill * *p.scale_factor;
        }
        if (p.add_offset) {
            fill = fill + *p.add_offset;
        }
        p.fill = fill;
    } else {
        p.fill = missing_value;
    }
    if (p.type == NC_FLOAT) {
        // Rounded to float and back, so that the number in the plan is exactly one that a float
        // variable can hold.
        p.fill = static_cast<double>(static_cast<float>(p.fill));
    }
    // Written from p.fill rather than taken from the input, whose number may be in packed units.
    // missing_value gets the same number, but only where the input had that attribute.
    p.attributes.push_back({std::string(cf::fill_value), {}, p.fill});
    if (input.attribute(cf::missing_value) != nullptr) {
        p.attributes.push_back({std::string(cf::missing_value), {}, p.fill});
    }
    for (planned_attribute& a : rewritten_attributes(input, true)) {
        // Attributes that describe the stored form are carried over only when that form is kept,
        // that is for unpacked floats and doubles. For a packed or integer input they would
        // describe values the output no longer holds.
        const bool storage = std::find(cf::storage_attributes.begin(), cf::storage_attributes.end(),
                                       a.name) != cf::storage_attributes.end();
        if (a.name != cf::fill_value && a.name != cf::missing_value &&
            !(storage && (packed || !stored_as_is))) {
            p.attributes.push_back(std::move(a));
        }
    }
    // One level a chunk, compressed as the input was or as asked.
    if (request_.deflate) {
        // A level of 0 turns shuffling off along with compression. Without a request, the storage
        // settings taken from the input by made_of stand.
        p.storage.shuffle = *request_.deflate > 0 ? 1 : 0;
        p.storage.deflate_level = *request_.deflate;
    }
    // The input's chunks are replaced, as they fit the source grid. A variable (time, level, lat,
    // lon) on 180 by 360 points gets chunks of 1, 1, 180 and 360.
    p.storage.chunks.assign(p.leading, 1);
    for (const std::size_t d : destination_dims_) {
        p.storage.chunks.push_back(plan_.dims[d].length);
    }
    return p;
}

// Keeps the type, the storage and the order of dimensions. Each dimension has an output index,
// because variables that touch the source grid's dimensions were left out and those in use were
// kept.
planned_variable planner::copied_variable(std::size_t v) {
    const schema_variable& input = var(v);
    planned_variable p = made_of(v, variable_role::copied);
    p.type = input.type;
    for (const std::size_t d : input.dims) {
        p.dims.push_back(output_dim(d));
    }
    p.attributes = rewritten_attributes(input, false);
    return p;
}

// The output's variables: the input's that are copied or remapped, in their order, and the
// destination grid's coordinates and bounds where the source grid's first stood, else before
// the first remapped variable.
void planner::plan_variables() {
    // sort_variables stops when nothing is to be remapped, so the search finds a variable and the
    // destination's coordinates are placed exactly once in the loop below.
    std::size_t first_grid = schema_.variables.size();
    for (std::size_t v = 0; v < schema_.variables.size(); ++v) {
        if (sorted_.fates[v] == fate::grid || sorted_.fates[v] == fate::remapped) {
            first_grid = v;
            break;
        }
    }
    std::vector<destination_item> items{destination_item::lat, destination_item::lon};
    if (bounds_dim_) {
        items.push_back(destination_item::lat_bounds);
        items.push_back(destination_item::lon_bounds);
    }
    for (const destination_item item : items) {
        const std::string name = destination_variable(item).name;
        // Only variables carried over can clash. A source latitude named lat has the fate grid, so
        // its name is free for the destination's.
        if (kept(name)) {
            throw Stop("The destination grid's coordinate " + name +
                       " cannot be written to the output of " + request_.file +
                       ": the output keeps the input's variable " + name);
        }
    }
    for (std::size_t v = 0; v < schema_.variables.size(); ++v) {
        if (v == first_grid) {
            for (const destination_item item : items) {
                plan_.variables.push_back(destination_variable(item));
            }
        }
        if (sorted_.fates[v] == fate::remapped) {
            plan_.variables.push_back(remapped_variable(v));
        } else if (sorted_.fates[v] == fate::copied) {
            plan_.variables.push_back(copied_variable(v));
        }
    }
}

file_plan planner::plan() {
    sort_variables();
    plan_dimensions();
    plan_variables();
    bool history_written = false;
    for (const schema_attribute& a : schema_.attributes) {
        // The new history line is joined with the input's; a history that is empty or not text
        // counts as none. The attribute keeps its place among the others, and comes last if the
        // input had none.
        if (a.name == cf::history) {
            const bool empty = !a.text || a.text->empty();
            plan_.attributes.push_back(
                {a.name, history_with(request_.history, empty ? std::nullopt : a.text), {}});
            history_written = true;
        } else {
            plan_.attributes.push_back({a.name, {}, {}});
        }
    }
    if (!history_written) {
        plan_.attributes.push_back({std::string(cf::history), request_.history, {}});
    }
    // Moves the plan out of the member, which leaves the planner spent: plan() is to be called
    // once.
    return std::move(plan_);
}

} // namespace

file_plan plan_file(const plan_request& request) {
    // The planner is a temporary that lives to the end of this expression, so its reference to
    // request stays valid throughout.
    return planner(request).plan();
}

} // namespace korva
