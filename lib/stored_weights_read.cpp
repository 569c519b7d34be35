/*
 * Recognises the layout of an open weights file and loads its grids, links and weights into a
 * stored_weights. detect_layout picks a table of names from the link variables it finds, and
 * read_stored_weights takes every later name from that table. It first has check_complete gather
 * what is absent into a single Stop, then reads each grid and the links, taking the sizes from the
 * file's dimensions before it allocates the arrays they govern. The caller supplies ncid and keeps
 * it open throughout; nothing here closes it.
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

// n must not be negative: the conversion would wrap it to a huge size.
std::size_t count(std::int32_t n) {
    return static_cast<std::size_t>(n);
}

// A layout counts as present only with all three variables, so a file holding two of them is
// treated as not having it.
bool has_link_variables(int ncid, const convention_names& names) {
    return has_var(ncid, names.src_address) && has_var(ncid, names.dst_address) &&
           has_var(ncid, names.weights);
}

// The items that korva_use needs and the file lacks, in the order they are looked for.
class missing_items {
  public:
    explicit missing_items(int ncid) : ncid_(ncid) {}

    // Records the absence instead of throwing, so that one message can name everything the file
    // lacks.
    void dim(const char* name) {
        if (!has_dim(ncid_, name)) {
            items_.push_back(std::string("the dimension ") + name);
        }
    }
    void var(const char* name) {
        if (!has_var(ncid_, name)) {
            items_.push_back(std::string("the variable ") + name);
        }
    }
    // The units attribute of the variable name, when the variable is there.
    void units(const char* name) {
        // An absent variable is already listed by var(), so it adds no second entry here. The test
        // also has to come first, because the attribute lookup needs the id of a variable that
        // exists.
        if (has_var(ncid_, name) && !has_att(ncid_, read_var_id(ncid_, name), "units")) {
            items_.push_back(std::string("the attribute units of ") + name);
        }
    }
    void grid(const grid_var_names& names) {
        for (const char* name : {names.dims, names.imask, names.center_lat, names.center_lon,
                                 names.corner_lat, names.corner_lon, names.area, names.frac}) {
            var(name);
        }
        // Units are required of the latitudes alone, because units_of reads them there and the
        // longitudes are taken to share them.
        units(names.center_lat);
        units(names.corner_lat);
    }

    void stop_if_any(const std::string& path) const {
        if (items_.empty()) {
            return;
        }
        std::string list;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            // Two entries give "the dimension x, the variable y": the separator goes before each
            // item but the first.
            list += (i == 0 ? "" : ", ") + items_[i];
        }
        throw Stop("The weights file " + path + " lacks what korva_use needs: " + list);
    }

  private:
    int ncid_;
    std::vector<std::string> items_;
};

// The number of weights per link: num_wgts, which only the split layout may lack.
std::int32_t weights_per_link(int ncid, const convention_names& layout) {
    // A null later_weights marks the layout that keeps all weights of a link in one variable; it
    // gets no default of 1.
    if (layout.later_weights != nullptr && !has_dim(ncid, layout.num_wgts)) {
        return 1;
    }
    return read_dim_count(ncid, layout.num_wgts);
}

void check_complete(int ncid, const std::string& path, const convention_names& layout) {
    missing_items missing(ncid);
    for (const char* dim : {layout.src_grid_size, layout.dst_grid_size, layout.src_grid_corners,
                            layout.dst_grid_corners, layout.num_links}) {
        missing.dim(dim);
    }
    if (layout.later_weights == nullptr) {
        missing.dim(layout.num_wgts);
    }
    missing.grid(layout.src);
    missing.grid(layout.dst);
    // In the split layout an absent num_wgts yields 1 here, so the test does not ask for a
    // dimension that is not there. A count of 3 makes the later weights mandatory, a count of 1
    // does not.
    if (layout.later_weights != nullptr && weights_per_link(ncid, layout) > 1) {
        missing.var(layout.later_weights);
    }
    missing.stop_if_any(path);
}

// "degrees" or "radians" for the units text of the latitude variable var.
std::string units_of(int ncid, const char* var, const std::string& path) {
    const std::string text = read_text_att(ncid, read_var_id(ncid, var), "units");
    std::string lower;
    for (const char c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, which a plain char above 127 can be.
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // For empty or all-blank text find_first_not_of returns npos, and substr would throw
    // out_of_range; capping at the size gives an empty view, which falls through to the Stop
    // below.
    const std::string_view trimmed =
        std::string_view(lower).substr(std::min(lower.find_first_not_of(' '), lower.size()));
    // Matching the beginning accepts variants such as "degrees", "Degrees_north" and " degree".
    if (trimmed.starts_with("degree")) {
        return "degrees";
    }
    if (trimmed.starts_with("radian")) {
        return "radians";
    }
    throw Stop("The units '" + text + "' of " + var + " in the weights file " + path +
               " are neither degrees nor radians");
}

void read_cells(int ncid, const char* name, std::vector<double>& target, std::size_t n) {
    allocate(target, n, name);
    read_var(ncid, read_var_id(ncid, name), name, target);
}

// The corners of one cell lie next to each other: with 4 corners, cell 2 occupies elements 8 to
// 11. g.size and g.corners must be set before the call.
void read_corners(int ncid, const char* name, std::vector<double>& target, const stored_grid& g) {
    const std::array<std::size_t, 2> shape{count(g.size), count(g.corners)};
    allocate(target, shape[0] * shape[1], name);
    read_var(ncid, read_var_id(ncid, name), name, target, shape);
}

// Fills g in dependency order: the size and corner counts come first, since the array reads below
// take their lengths from them. A missing name attribute leaves the name empty.
void read_grid(int ncid, const std::string& path, const grid_var_names& names, const char* size_dim,
               const char* corners_dim, const char* name_att, stored_grid& g) {
    g.name = read_optional_text_att(ncid, NC_GLOBAL, name_att).value_or("");
    g.size = read_dim_count(ncid, size_dim);
    g.corners = read_dim_count(ncid, corners_dim);
    const std::size_t cells = count(g.size);

    const int dims_id = read_var_id(ncid, names.dims);
    // The length of g.dims follows the shape of the variable itself, so the rank dimension is
    // never looked up and check_complete does not ask for it.
    const std::vector<std::size_t> dims_shape = var_shape(ncid, dims_id);
    allocate(g.dims, count(to_count(value_count(dims_shape), names.dims)), names.dims);
    read_var(ncid, dims_id, names.dims, g.dims);
    allocate(g.mask, cells, names.imask);
    read_var(ncid, read_var_id(ncid, names.imask), names.imask, g.mask);
    read_cells(ncid, names.center_lat, g.center_lat, cells);
    read_cells(ncid, names.center_lon, g.center_lon, cells);
    g.center_units = units_of(ncid, names.center_lat, path);
    read_corners(ncid, names.corner_lat, g.corner_lat, g);
    read_corners(ncid, names.corner_lon, g.corner_lon, g);
    g.corner_units = units_of(ncid, names.corner_lat, path);
    read_cells(ncid, names.area, g.area, cells);
    read_cells(ncid, names.frac, g.frac, cells);
}

} // namespace

std::string link_variables(const convention_names& names) {
    return std::string(names.src_address) + ", " + names.dst_address + " and " + names.weights;
}

// Decides by the variables present, not by any attribute. Exactly one complete set must be found;
// both or neither ends in a Stop, as no choice could be justified.
const convention_names& detect_layout(int ncid, const std::string& path) {
    const bool package_layout = has_link_variables(ncid, korva_names);
    const bool second_layout = has_link_variables(ncid, kob_names);
    if (package_layout && second_layout) {
        throw Stop("The weights file " + path + " has the link variables of both layouts, " +
                   link_variables(korva_names) + " as well as " + link_variables(kob_names) +
                   ": which to read cannot be told");
    }
    if (!package_layout && !second_layout) {
        throw Stop("The weights file " + path + " has no link variables of a known layout: " +
                   link_variables(korva_names) + ", or " + link_variables(kob_names));
    }
    return package_layout ? korva_names : kob_names;
}

stored_weights read_stored_weights(int ncid, const std::string& path,
                                   const convention_names& layout) {
    // Has to precede the reads below, which look up dimensions and variables by name and would
    // otherwise stop at the first one absent.
    check_complete(ncid, path, layout);

    stored_weights map;
    map.title = read_optional_text_att(ncid, NC_GLOBAL, "title").value_or("");
    read_grid(ncid, path, layout.src, layout.src_grid_size, layout.src_grid_corners,
              layout.source_grid, map.source);
    read_grid(ncid, path, layout.dst, layout.dst_grid_size, layout.dst_grid_corners,
              layout.dest_grid, map.destination);

    const std::size_t links = count(read_dim_count(ncid, layout.num_links));
    map.num_wts = weights_per_link(ncid, layout);
    // Runs before links * num_wts is used as an array size.
    check_weight_count(map.num_wts, static_cast<std::int32_t>(links), layout.num_wgts);
    allocate(map.src_address, links, layout.src_address);
    allocate(map.dst_address, links, layout.dst_address);
    read_var(ncid, read_var_id(ncid, layout.src_address), layout.src_address, map.src_address);
    read_var(ncid, read_var_id(ncid, layout.dst_address), layout.dst_address, map.dst_address);

    const std::size_t num_wts = count(map.num_wts);
    // False for a split file with one weight per link, which may lack the later weights: their id
    // is looked up only when check_complete has required the variable.
    const bool split = layout.later_weights != nullptr && num_wts > 1;
    // One array serves both layouts: 10 links with 3 weights each take 30 elements.
    allocate(map.weights, links * num_wts, layout.weights);
    read_link_weights(ncid, layout, read_var_id(ncid, layout.weights),
                      split ? read_var_id(ncid, layout.later_weights) : 0, links, num_wts,
                      map.weights);
    return map;
}

} // namespace korva
