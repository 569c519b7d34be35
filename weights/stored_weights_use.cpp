/*
 * Turns a stored_weights into the weights_file of a run, moving the large arrays across instead of
 * copying them and converting angles, masks and addresses on the way. weights_as_read makes both
 * grids first, because the conversion of the link addresses needs their sizes. The map is used up
 * by this.
 */
#include "stored_weights_use.hpp"

#include "netcdf_read.hpp"
#include "weights_attributes.hpp"
#include "weights_checks.hpp"
#include "weights_rules.hpp"

#include <utility>

namespace korva {

namespace {

// A grid as the readers make it of the stored one: centres in radians, the mask rule applied,
// the corners left out unless keep_corners, then in radians too.
grid_description grid_as_read(stored_grid&& stored, bool keep_corners) {
    grid_description grid;
    grid.size = stored.size;
    // Counted before the next lines move dims away.
    grid.rank = static_cast<std::int32_t>(stored.dims.size());
    grid.corners = stored.corners;
    grid.dims = std::move(stored.dims);
    grid.center_lat = std::move(stored.center_lat);
    grid.center_lon = std::move(stored.center_lon);
    // Any text other than "degrees" leaves the values as they are, taken to be radians already.
    if (stored.center_units == "degrees") {
        degrees_into_radians(grid.center_lat);
        degrees_into_radians(grid.center_lon);
    }
    if (keep_corners) {
        grid.corner_lat = std::move(stored.corner_lat);
        grid.corner_lon = std::move(stored.corner_lon);
        // Tested apart from the centres, as a file may give centres in degrees and corners in
        // radians.
        if (stored.corner_units == "degrees") {
            degrees_into_radians(grid.corner_lat);
            degrees_into_radians(grid.corner_lon);
        }
    }
    grid.area = std::move(stored.area);
    grid.frac = std::move(stored.frac);
    // The mask cannot be moved like the other arrays, its element type being different, so it gets
    // its size here and is filled value by value: a stored 1 gives 1, a stored 0 or 2 gives 0.
    grid.mask.resize(stored.mask.size());
    apply_mask_rule(stored.mask, grid.mask);
    // The readers keep the units of the corner latitudes, which they read last.
    grid.units = std::move(stored.corner_units);
    return grid;
}

} // namespace

weights_file weights_as_read(stored_weights&& map, kept_corners kept) {
    weights_file weights;
    weights.title = without_trailing_blanks(map.title);
    // Both texts must be ones that decode knows. read_stored_weights leaves them empty, so its
    // caller has to set them before this call.
    weights.map_type = decode(map_method_values, map.map_method).value();
    weights.norm_opt = decode(normalization_values, map.normalization).value();
    weights.source = grid_as_read(std::move(map.source), false);
    weights.destination =
        grid_as_read(std::move(map.destination), kept == kept_corners::destination);
    remap_links& links = weights.links;
    links.num_wts = map.num_wts;
    // num_links() is the length of src_address, so it has to be taken before that array is moved
    // out below.
    links.num_links = static_cast<std::int32_t>(map.num_links());
    links.source = std::move(map.src_address);
    links.destination = std::move(map.dst_address);
    links.weights = std::move(map.weights);
    to_cell_indices(links.source, weights.source.size, "source", "the source addresses");
    to_cell_indices(links.destination, weights.destination.size, "destination",
                    "the destination addresses");
    return weights;
}

} // namespace korva
