#pragma once

#include "remap_links.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korva {

// The links of a map arranged by destination cell, built once per run, so that the kernel can
// give every destination cell its value in one chain of additions and share the destination
// cells out between threads. A run is the list of links that end in one destination cell, in
// link order; every destination cell a link reaches has exactly one run.
//
// When the links come grouped by destination (all links of a cell one after another, as the
// weights generators write them), the runs are those stretches of the link list, in link
// order, and position p of a run is link p itself. Otherwise the runs go by destination cell
// and order holds, at each position, the link found there: a stable index by destination,
// which keeps the links of a cell in their order.
struct link_runs {
    std::vector<std::int32_t> destination; // the destination cell of each run
    std::vector<std::int32_t> first;     // run r holds positions [first[r], first[r + 1]); one more
                                         // entry than runs
    std::vector<std::int32_t> order;     // the link at each position; empty when grouped
    std::vector<std::int32_t> unreached; // the destination cells that no link reaches
    // Kept only for a first-order remap of a map of several weights per link: the first weight
    // of each link, by link, so that the remap of a level reads the one weight it uses and not
    // the whole rows of weights. Empty otherwise.
    std::vector<double> first_weights;

    std::size_t runs() const { return destination.size(); }
};

// Arranges the links onto a destination grid of destination_size cells, whose addresses the
// links were checked against.
link_runs arrange_links(const remap_links& links, std::size_t destination_size);

// Keeps in runs the first weight of each link of links, when they have several weights.
void keep_first_weights(link_runs& runs, const remap_links& links);

} // namespace korva
