#pragma once

#include "grid_centres.hpp"
#include "progress.hpp"
#include "thread_team.hpp"
#include "work_share.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace korva {

class donor_tree;

// Source cells indexed for the search of the one nearest to a destination cell: those a mask
// marks whose centre is finite. The centres must outlive the index. Searches change nothing:
// threads may search at once.
class donor_index {
  public:
    // The search of restricted_donor stops after passing over this many indexed cells that
    // its mask does not mark.
    static constexpr std::size_t pass_limit = 64;
    // What restricted_donor gives when it stops before it has found the donor.
    static constexpr std::int32_t unresolved = -2;

    // An index of no cell until index() is called.
    donor_index(grid_centres source, grid_centres destination);
    // The index of the cells that cells marks, as index() makes it.
    donor_index(grid_centres source, grid_centres destination, std::span<const std::uint8_t> cells,
                thread_team* team = nullptr);
    ~donor_index();
    donor_index(const donor_index&) = delete;
    donor_index& operator=(const donor_index&) = delete;

    // Indexes the source cells that cells marks in place of those indexed before, in the same
    // memory when it is large enough, shared over team.
    void index(std::span<const std::uint8_t> cells, thread_team* team = nullptr);

    // The donor of destination cell n: the indexed source cell nearest by great-circle
    // distance, the lowest index winning a tie, exactly as an exhaustive comparison finds it;
    // -1 when there is none.
    std::int32_t donor(std::size_t n) const;

    // The donor of destination cell n among the indexed cells that valid marks (indexed by
    // source cell), as donor() would find it in an index of only those, when the search meets
    // it having passed over at most pass_limit indexed cells that valid does not mark;
    // unresolved otherwise, and always when more than pass_limit of those lie nearer to n
    // than its donor.
    std::int32_t restricted_donor(std::size_t n, std::span<const std::uint8_t> valid) const;

    // The memory the index holds.
    std::size_t bytes() const;

  private:
    std::int32_t search(std::size_t n, std::span<const std::uint8_t> valid) const;

    grid_centres source_, destination_;
    std::unique_ptr<donor_tree> tree_;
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
// are shown on progress. Returns the index of the valid source cells it searched, or none
// when no cell lacks data.
std::unique_ptr<donor_index>
find_donors(std::vector<std::int32_t>& donors, grid_centres source, grid_centres destination,
            std::span<const std::uint8_t> source_mask,
            std::span<const std::uint8_t> destination_mask, std::span<const double> source_coverage,
            progress_target progress = {}, thread_team* team = nullptr);

// Replaces the value of every cell that lacks data by its donor's value in source_level, or by
// the missing value where it has no donor; every other cell keeps its value. Only the cells
// of one share of the destination cells, when it is given.
void fill_from_donors(std::span<double> result, std::span<const std::int32_t> donors,
                      std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage, std::span<const double> source_level,
                      work_share share = {});

} // namespace korva
