/*
 * Recognises the layout of an open weights file by its link variables and copies its grids and
 * links into a stored_weights. The names that detect_layout picks go to read_stored_weights, which
 * passes them on to every later step, so the same code serves both layouts. There check_complete
 * comes first: it gathers absent items in a missing_items and stops once with the whole list.
 * After that each array is given its size before read_var fills it, which is why a grid's counts
 * are read ahead of its cells and corners.
 */
#include "stored_weights_read.hpp"

#include "allocate.hpp"
#include "link_weights.hpp"
#include "netcdf_lookup.hpp"
#include "netcdf_read.hpp"
#include "stop.hpp"
#include "weights_checks.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace korva {

namespace {

// Counts are widened before they are multiplied: 1,000,000 cells of 4,000 corners make
// 4,000,000,000 values, more than a std::int32_t holds. A negative n would wrap to a huge size, so
// n has to be 0 or more.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(n);
}

// All three must be there: a file with both address variables but no weights does not count as
// having the layout.
bool has_link_variables(const netcdf_file& file, const convention_names& names) {
    return has_var(file, names.src_address) && has_var(file, names.dst_address) &&
           has_var(file, names.weights);
}

// The items that korva_use needs and the file lacks, in the order they are looked for.
class missing_items {
  public:
    explicit missing_items(const netcdf_file& file) : file_(file) {}

    void dim(const char* name) {
        if (!has_dim(file_, name)) {
            items_.push_back(std::string("the dimension ") + name);
        }
    }
    void var(const char* name) {
        if (!has_var(file_, name)) {
            items_.push_back(std::string("the variable ") + name);
        }
    }
    // The units attribute of the variable name, when the variable is there.
    void units(const char* name) {
        // The order of the tests matters: the variable's id is looked up only once the variable is
        // known to exist. An absent variable adds nothing here, since grid has already listed it
        // through var.
        if (has_var(file_, name) && !has_att(file_, read_var_id(file_, name), "units", name)) {
            items_.push_back(std::string("the attribute units of ") + name);
        }
    }
    void grid(const grid_var_names& names) {
        for (const char* name : {names.dims, names.imask, names.center_lat, names.center_lon,
                                 names.corner_lat, names.corner_lon, names.area, names.frac}) {
            var(name);
        }
        // Units are asked of the latitudes alone because read_grid takes the units of each pair
        // from there; a longitude without units is no reason to stop.
        units(names.center_lat);
        units(names.corner_lat);
    }

    void stop_if_any() const {
        if (items_.empty()) {
            return;
        }
        std::string list;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            list += (i == 0 ? "" : ", ") + items_[i];
        }
        throw Stop("The weights file " + file_.path() + " lacks what korva_use needs: " + list);
    }

  private:
    // Held by reference, so the file must outlive this object.
    const netcdf_file& file_;
    std::vector<std::string> items_;
};

// The number of weights per link: num_wgts, which only the split layout may lack.
std::int32_t weights_per_link(const netcdf_file& file, const convention_names& layout) {
    // A non-null later_weights marks the split layout. Answering 1 here also spares such a file
    // the variable of later weights, in check_complete and in the reading alike.
    if (layout.later_weights != nullptr && !has_dim(file, layout.num_wgts)) {
        return 1;
    }
    return read_dim_count(file, layout.num_wgts);
}

void check_complete(const netcdf_file& file, const convention_names& layout) {
    missing_items missing(file);
    for (const char* dim : {layout.src_grid_size, layout.dst_grid_size, layout.src_grid_corners,
                            layout.dst_grid_corners, layout.num_links}) {
        missing.dim(dim);
    }
    // Only the layout with all weights in one variable is held to num_wgts; for the split one
    // weights_per_link has an answer without it.
    if (layout.later_weights == nullptr) {
        missing.dim(layout.num_wgts);
    }
    missing.grid(layout.src);
    missing.grid(layout.dst);
    // The later weights are needed only from the second weight on: with num_wgts 3 their variable
    // must exist, with 1 it may be absent.
    if (layout.later_weights != nullptr && weights_per_link(file, layout) > 1) {
        missing.var(layout.later_weights);
    }
    missing.stop_if_any();
}

// "degrees" or "radians" for the units text of the latitude variable var.
std::string units_of(const netcdf_file& file, const char* var) {
    const std::string text = read_text_att(file, read_var_id(file, var), "units", var);
    std::string lower;
    for (const char c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can have for bytes beyond ASCII.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // For an empty or all-blank text the search gives npos; std::min brings that down to the
    // length, so substr yields an empty view instead of throwing, and the text ends in the stop
    // below. Only spaces are skipped: "  Degrees_north" becomes "degrees_north" and passes as
    // degrees.
    const std::string_view trimmed =
        std::string_view(lower).substr(std::min(lower.find_first_not_of(' '), lower.size()));
    if (trimmed.starts_with("degree")) {
        return "degrees";
    }
    if (trimmed.starts_with("radian")) {
        return "radians";
    }
    throw Stop("The units '" + text + "' of " + var + " in the weights file " + file.path() +
               " are neither degrees nor radians");
}

void read_cells(const netcdf_file& file, const char* name, std::vector<double>& target,
                std::size_t n) {
    allocate(target, n, name);
    read_var(file, read_var_id(file, name), name, target);
}

void read_corners(const netcdf_file& file, const char* name, std::vector<double>& target,
                  const stored_grid& g) {
    // Cells come first and corners second, so the corners of one cell lie together: with 4
    // corners, corner 1 of cell 2 is at 1 + 2 * 4 = 9. g.size and g.corners must be set before the
    // call.
    const std::array<std::size_t, 2> shape{count(g.size), count(g.corners)};
    allocate(target, shape[0] * shape[1], name);
    read_var(file, read_var_id(file, name), name, target, shape);
}

void read_grid(const netcdf_file& file, const grid_var_names& names, const char* size_dim,
               const char* corners_dim, const char* name_att, stored_grid& g) {
    g.name = read_optional_text_att(file, NC_GLOBAL, name_att).value_or("");
    g.size = read_dim_count(file, size_dim);
    g.corners = read_dim_count(file, corners_dim);
    const std::size_t cells = count(g.size);

    // The rank has no dimension name of its own here: it is the number of values in the dims
    // variable, so two values make a grid of rank 2.
    const int dims_id = read_var_id(file, names.dims);
    const std::vector<std::size_t> dims_shape = var_shape(file, dims_id, names.dims);
    allocate(g.dims, count(to_count(value_count(dims_shape), names.dims)), names.dims);
    read_var(file, dims_id, names.dims, g.dims);
    allocate(g.mask, cells, names.imask);
    read_var(file, read_var_id(file, names.imask), names.imask, g.mask);
    read_cells(file, names.center_lat, g.center_lat, cells);
    read_cells(file, names.center_lon, g.center_lon, cells);
    g.center_units = units_of(file, names.center_lat);
    read_corners(file, names.corner_lat, g.corner_lat, g);
    read_corners(file, names.corner_lon, g.corner_lon, g);
    g.corner_units = units_of(file, names.corner_lat);
    read_cells(file, names.area, g.area, cells);
    read_cells(file, names.frac, g.frac, cells);
}

} // namespace

std::string link_variables(const convention_names& names) {
    return std::string(names.src_address) + ", " + names.dst_address + " and " + names.weights;
}

// True also for a file with both sets of link variables, at which detect_layout stops.
bool holds_links(const netcdf_file& file) {
    return has_link_variables(file, korva_names) || has_link_variables(file, kob_names);
}

const convention_names& detect_layout(const netcdf_file& file) {
    const std::string& path = file.path();
    const bool package_layout = has_link_variables(file, korva_names);
    const bool second_layout = has_link_variables(file, kob_names);
    if (package_layout && second_layout) {
        throw Stop("The weights file " + path + " has the link variables of both layouts, " +
                   link_variables(korva_names) + " as well as " + link_variables(kob_names) +
                   ": which to read cannot be told");
    }
    if (!package_layout && !second_layout) {
        throw Stop("The weights file " + path + " has no link variables of a known layout: " +
                   link_variables(korva_names) + ", or " + link_variables(kob_names));
    }
    // Past the two stops exactly one flag is true, so one test decides. The result refers to the
    // table of names itself, not to a copy.
    return package_layout ? korva_names : kob_names;
}

stored_weights read_stored_weights(const netcdf_file& file, const convention_names& layout) {
    check_complete(file, layout);

    stored_weights map;
    map.title = read_optional_text_att(file, NC_GLOBAL, "title").value_or("");
    read_grid(file, layout.src, layout.src_grid_size, layout.src_grid_corners, layout.source_grid,
              map.source);
    read_grid(file, layout.dst, layout.dst_grid_size, layout.dst_grid_corners, layout.dest_grid,
              map.destination);

    const std::size_t links = count(read_dim_count(file, layout.num_links));
    map.num_wts = weights_per_link(file, layout);
    // Checked before links * num_wts sizes the weights. The cast back loses nothing, as links came
    // from a std::int32_t.
    check_weight_count(map.num_wts, static_cast<std::int32_t>(links), layout.num_wgts);
    allocate(map.src_address, links, layout.src_address);
    allocate(map.dst_address, links, layout.dst_address);
    read_var(file, read_var_id(file, layout.src_address), layout.src_address, map.src_address);
    read_var(file, read_var_id(file, layout.dst_address), layout.dst_address, map.dst_address);

    const std::size_t num_wts = count(map.num_wts);
    // The later variable's id is looked up only when it will be read, since the file may lack it
    // otherwise; read_link_weights leaves the 0 unused in that case.
    const bool split = layout.later_weights != nullptr && num_wts > 1;
    // The full size is needed up front, because the split layout is merged in place: with 5 links
    // of 3 weights, the 10 later weights are first read to positions 5 to 14 of these 15.
    allocate(map.weights, links * num_wts, layout.weights);
    read_link_weights(file, layout, read_var_id(file, layout.weights),
                      split ? read_var_id(file, layout.later_weights) : 0, links, num_wts,
                      map.weights);
    return map;
}

} // namespace korva
