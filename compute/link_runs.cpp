/*
 * Groups the links into one run per destination cell and lists the cells that no link reaches.
 * arrange_links scans the links once: if each cell's links already lie together, the runs index
 * the links directly and order stays empty; if not, a counting sort fills order with link numbers.
 * Run r spans first[r] up to, but not including, first[r + 1]. keep_first_weights is a separate
 * step that packs one weight per link.
 */
#include "link_runs.hpp"

#include "allocate.hpp"

#include <algorithm>

namespace korva {

namespace {

// The runs of the links as they come, and whether each destination cell has only one: true
// when the links are grouped by destination. reached marks every destination a link names.
bool find_grouped_runs(const remap_links& links, std::vector<std::uint8_t>& reached,
                       std::size_t& runs) {
    const std::vector<std::int32_t>& destination = links.destination;
    bool grouped = true;
    runs = 0;
    for (std::size_t n = 0; n < destination.size(); ++n) {
        if (n == 0 || destination[n] != destination[n - 1]) {
            // Destinations index reached as they are, so they must be zero-based and below its
            // size.
            auto& cell = reached[static_cast<std::size_t>(destination[n])];
            // Destinations 2 2 5 stay grouped, with two runs; 2 5 2 returns to the marked cell 2
            // and is not. The scan still goes on to the end, since the caller needs reached
            // complete in both cases.
            grouped = grouped && cell == 0;
            cell = 1;
            ++runs;
        }
    }
    return grouped;
}

void arrange_grouped(const remap_links& links, std::size_t runs, link_runs& arranged) {
    const std::vector<std::int32_t>& destination = links.destination;
    allocate(arranged.destination, runs, "the destination of each run of links");
    allocate(arranged.first, runs + 1, "the first link of each run");
    std::size_t r = 0;
    for (std::size_t n = 0; n < destination.size(); ++n) {
        if (n == 0 || destination[n] != destination[n - 1]) {
            arranged.destination[r] = destination[n];
            arranged.first[r] = static_cast<std::int32_t>(n);
            ++r;
        }
    }
    // Closes the last run; without links it is the only entry, 0.
    arranged.first[runs] = static_cast<std::int32_t>(destination.size());
}

// A counting sort by destination cell: stable, so that each cell keeps its links in order.
void arrange_by_destination(const remap_links& links, std::size_t destination_size,
                            link_runs& arranged) {
    const std::vector<std::int32_t>& destination = links.destination;
    std::vector<std::int32_t> next; // per cell: the next free position of its run
    allocate(next, destination_size + 1, "the links of each destination cell");
    for (const std::int32_t d : destination) {
        // Counts sit one place up, so that the running sum below leaves in next[d] the start of
        // cell d. Destinations 2 0 2 over three cells count as 0 1 0 2 and sum to 0 1 1 3: cell 0
        // starts at 0, cell 2 at 1.
        ++next[static_cast<std::size_t>(d) + 1];
    }
    const auto runs = static_cast<std::size_t>(
        std::count_if(next.begin() + 1, next.end(), [](std::int32_t count) { return count > 0; }));
    allocate(arranged.destination, runs, "the destination of each run of links");
    allocate(arranged.first, runs + 1, "the first link of each run");
    std::size_t r = 0;
    for (std::size_t d = 0; d < destination_size; ++d) {
        // next[d + 1] is still the cell's own count here; the sum is added only after this test.
        if (next[d + 1] > 0) {
            arranged.destination[r] = static_cast<std::int32_t>(d);
            ++r;
        }
        next[d + 1] += next[d];
    }
    // The starts are copied out before the links are placed, because placing them advances next.
    for (std::size_t r2 = 0; r2 < runs; ++r2) {
        arranged.first[r2] = next[static_cast<std::size_t>(arranged.destination[r2])];
    }
    arranged.first[runs] = static_cast<std::int32_t>(destination.size());
    allocate(arranged.order, destination.size(), "the links in destination order");
    // Taking the links in ascending n keeps the sort stable: destinations 2 0 2 give order 1 0 2,
    // with links 0 and 2 of cell 2 still in sequence.
    for (std::size_t n = 0; n < destination.size(); ++n) {
        arranged.order[static_cast<std::size_t>(next[static_cast<std::size_t>(destination[n])]++)] =
            static_cast<std::int32_t>(n);
    }
}

} // namespace

link_runs arrange_links(const remap_links& links, std::size_t destination_size) {
    link_runs arranged;
    std::vector<std::uint8_t> reached;
    allocate(reached, destination_size, "the destination cells reached by a link");
    std::size_t runs = 0;
    if (find_grouped_runs(links, reached, runs)) {
        arrange_grouped(links, runs, arranged);
    } else {
        arrange_by_destination(links, destination_size, arranged);
    }
    const auto unreached =
        static_cast<std::size_t>(std::count(reached.begin(), reached.end(), std::uint8_t{0}));
    allocate(arranged.unreached, unreached, "the destination cells no link reaches");
    std::size_t u = 0;
    for (std::size_t d = 0; d < destination_size; ++d) {
        if (reached[d] == 0) {
            arranged.unreached[u++] = static_cast<std::int32_t>(d);
        }
    }
    return arranged;
}

void keep_first_weights(link_runs& runs, const remap_links& links) {
    const auto num_wts = static_cast<std::size_t>(links.num_wts);
    // With one weight per link the weights are already packed, so first_weights is left as it was.
    if (num_wts <= 1) {
        return;
    }
    const std::size_t count = links.weights.size() / num_wts;
    allocate(runs.first_weights, count, "the first weight of each link");
    for (std::size_t n = 0; n < count; ++n) {
        // Indexed by link number, not by position in order: with 3 weights per link, links 0, 1
        // and 2 take weights 0, 3 and 6.
        runs.first_weights[n] = links.weights[n * num_wts];
    }
}

} // namespace korva
