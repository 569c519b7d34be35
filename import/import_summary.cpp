/*
 * Checks an imported map's shape and addresses and writes its key figures as text lines.
 * check_like_korva_use belongs before sum_rows, whose indexing relies on addresses within the
 * grid; write_summary then takes the row sums made from the same map. number_text is the common
 * number format of the importer's messages.
 */
#include "import_summary.hpp"

#include "message.hpp"
#include "weights_checks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace korva {

namespace {

void write_grid_line(const char* label, const stored_grid& grid, std::ostream& out) {
    print_line(out, label, grid.size, " cells, extents ", extents_text(grid.dims));
}

} // namespace

std::string number_text(double value) {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 suffice and the error code of to_chars need not be looked at.
    std::array<char, 32> text{};
    const std::to_chars_result end = std::to_chars(text.data(), text.data() + text.size(), value);
    return std::string(text.data(), end.ptr);
}

void check_like_korva_use(const stored_weights& map, const convention_names& names) {
    check_grid_shape("source", map.source.dims, map.source.size, names.src_grid_rank,
                     names.src.dims);
    check_grid_shape("destination", map.destination.dims, map.destination.size, names.dst_grid_rank,
                     names.dst.dims);
    check_addresses(map.src_address, map.source.size, "source", names.src_address);
    check_addresses(map.dst_address, map.destination.size, "destination", names.dst_address);
}

void write_summary(const stored_weights& map, const row_sums& sums, std::ostream& out) {
    print_line(out, "Links: ", map.num_links());
    print_line(out, "Weights per link: ", map.num_wts);
    write_grid_line("Source grid: ", map.source, out);
    write_grid_line("Destination grid: ", map.destination, out);

    std::size_t active_unreached = 0;
    // Starting from the wrong ends lets the first sum replace both. A NaN sum changes neither, as
    // it compares false with everything.
    double smallest = std::numeric_limits<double>::infinity();
    double largest = -smallest;
    for (std::size_t c = 0; c < sums.sum.size(); ++c) {
        if (sums.reached[c] == 0) {
            // The mask is read at the index of the row sum, so sums must come from this very map.
            active_unreached += map.destination.mask[c] == 1 ? 1 : 0;
        } else {
            smallest = std::min(smallest, sums.sum[c]);
            largest = std::max(largest, sums.sum[c]);
        }
    }
    print_line(out, "Destination cells never reached: ", sums.sum.size() - sums.cells_reached,
               " of ", sums.sum.size(), " (", active_unreached, " of them active)");
    // Without a reached cell the range would still hold its start values, inf to -inf.
    if (sums.cells_reached == 0) {
        print_line(out, "Row sums of the first weights: no cell is reached");
    } else {
        print_line(out, "Row sums of the first weights: ", number_text(smallest), " to ",
                   number_text(largest));
    }
}

} // namespace korva
