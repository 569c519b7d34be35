#pragma once

#include "donor_tree.hpp"
#include "progress.hpp"
#include "thread_team.hpp"
#include "work_share.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace korva {

// The centres of the cells of a grid in radians, one element per cell.
struct grid_centres {
    std::span<const double> lat, lon;
};

// The valid source cells (source_mask set) with a finite centre, indexed for the search of the
// nearest one to a destination cell, or only those of them that a level's mask marks. The
// destination centres must outlive the index. Searches change nothing: threads may search at
// once.
class donor_index {
  public:
    // Builds the index, shared over team.
    donor_index(grid_centres source, grid_centres destination,
                std::span<const std::uint8_t> source_mask, thread_team* team = nullptr);

    // Restricts the searches to the indexed cells that valid marks (indexed by source cell; it
    // must stay unchanged while the index searches with it), or, with valid empty, lifts the
    // restriction. Costs one pass over the indexed cells, shared over team.
    void restrict_to(std::span<const std::uint8_t> valid, thread_team* team = nullptr);

    // The donor of destination cell n: the indexed source cell (among those the restriction
    // leaves) nearest by great-circle distance, the lowest index winning a tie, exactly as an
    // exhaustive comparison finds it; -1 when there is none.
    std::int32_t donor(std::size_t n) const;

    // The memory of the index of that many source cells.
    static std::size_t bytes(std::size_t cells);

  private:
    grid_centres destination_;
    donor_tree tree_;
};

// Sets donors[n] to donor_of(n) for every destination cell n, shared over team: the threads
// take blocks of cells in turn, as searches differ widely in cost from cell to cell. Each
// cell's donor is found by one thread, so the donors do not depend on the number of threads.
// The cells done are shown on shown, when given, from the calling thread.
void search_donors(std::span<std::int32_t> donors,
                   const std::function<std::int32_t(std::size_t)>& donor_of, thread_team* team,
                   progress* shown = nullptr);

// For every destination cell that lacks data, the 0-based index of its donor: the valid
// source cell (source_mask 1) nearest by great-circle distance, the lowest index winning a
// tie; -1 where no cell needs a fill or no donor exists. The donors are exactly those of an
// exhaustive comparison with every valid source cell. The destination cells searched so far
// are shown on progress.
void find_donors(std::vector<std::int32_t>& donors, grid_centres source, grid_centres destination,
                 std::span<const std::uint8_t> source_mask,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress = {},
                 thread_team* team = nullptr);

// The same with an index built before, and not restricted.
void find_donors(std::vector<std::int32_t>& donors, const donor_index& index,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress = {},
                 thread_team* team = nullptr);

// Replaces the value of every cell that lacks data by its donor's value in source_level, or by
// the missing value where it has no donor; every other cell keeps its value. Only the cells
// of one share of the destination cells, when it is given.
void fill_from_donors(std::span<double> result, std::span<const std::int32_t> donors,
                      std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage, std::span<const double> source_level,
                      work_share share = {});

} // namespace korva
