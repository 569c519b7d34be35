#pragma once

#include "link_runs.hpp"
#include "remap_links.hpp"
#include "source_terms.hpp"
#include "work_share.hpp"

#include <cstddef>
#include <cstdint>

#include <span>

namespace korva {

// The source cells of one level that the remap leaves out: a link is skipped when its source
// cell is active (active set) but holds no valid value at this level (valid unset). With empty
// spans nothing is skipped.
struct skipped_sources {
    std::span<const std::uint8_t> active;
    std::span<const std::uint8_t> valid;

    bool any() const { return !active.empty(); }
};

// Every function here computes the destination cells of one share of the runs of links (runs,
// arranged from links): the runs are cut into parts of about equal numbers of links, each run
// whole, and the cells that no link reaches into equal parts. The shares of one call write
// disjoint cells, so that threads may compute them at once; together they write every cell.
// Each cell is computed in one chain, its links in link order, exactly as when the links are
// applied one after the other: the result does not depend on how the work is shared.

// Applies the link list to one source field, first order: every destination value is the sum,
// in link order, of the source values times the links' first weights, starting from +0.0, so
// that a cell that no link reaches holds +0.0.
void remap(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
           std::span<const double> src_field, skipped_sources skip = {}, work_share share = {});

// Carries a mask onto the destination, first order, as the remap of the field that is 1.0 where
// mask is set and 0.0 elsewhere: each link adds its first weight, or that weight times 0.0 (a
// NaN or infinite weight still makes NaN), so a destination cell that no masked source cell
// reaches gets exactly 0.
void remap_mask(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
                std::span<const std::uint8_t> mask, work_share share = {});

// The coverage of one level: the remap of its validity mask skip.valid, as remap_mask gives
// it, and in touched a 1 for every destination cell that a skipped link names, 0 elsewhere.
void remap_level_coverage(std::span<double> coverage, std::span<std::uint8_t> touched,
                          const remap_links& links, const link_runs& runs, skipped_sources skip,
                          work_share share = {});

// The same, second order, from the terms of each source cell (its value and gradients, side by
// side: terms holds per_cell values per cell, the value first): weights 2, 3 (and 4) of each
// link multiply the cell's first, second (and third) gradient. The formula follows the number
// of weights per link: 3 uses two gradients, 4 uses three; any other number leaves dest_field
// all zero. Terms without the third gradient for a map of 4 weights stop the run before any
// link is applied.
void remap(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
           const source_terms& terms, skipped_sources skip = {}, work_share share = {});

} // namespace korva
