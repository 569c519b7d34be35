#pragma once

#include "progress.hpp"
#include "work_share.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace korva {

// Sines and cosines of the cell centres of one grid, one element per cell.
struct trig_tables {
    std::vector<double> coslat, sinlat, coslon, sinlon;
};

// Fills the tables from centre coordinates in radians.
void fill_trig_tables(trig_tables& tables, std::span<const double> center_lat,
                      std::span<const double> center_lon);

// The working space of the searches of one thread: the buffers of its nearest-neighbour
// queries, which grow only when a search has to widen.
struct donor_scratch {
    std::vector<std::uint32_t> points;
    std::vector<double> distances;
};

// The valid source cells (source_mask set) with a finite centre, indexed for the search of the
// nearest one to a destination cell. The tables must outlive the index. Searches change
// nothing in the index: threads may search at once, each with its own scratch.
class donor_index {
  public:
    donor_index(const trig_tables& source, const trig_tables& destination,
                std::span<const std::uint8_t> source_mask);
    ~donor_index();
    donor_index(const donor_index&) = delete;
    donor_index& operator=(const donor_index&) = delete;

    // The donor of destination cell n: the indexed source cell nearest by great-circle
    // distance, the lowest index winning a tie, exactly as an exhaustive comparison finds it;
    // only cells that valid marks take part when valid is not empty, and never the cell
    // excluded. -1 when there is none.
    std::int32_t donor(std::size_t n, donor_scratch& scratch,
                       std::span<const std::uint8_t> valid = {}, std::int32_t excluded = -1) const;

  private:
    struct search;
    std::unique_ptr<search> search_;
};

// For every destination cell that lacks data, the 0-based index of its donor: the valid
// source cell (source_mask 1) nearest by great-circle distance, the lowest index winning a
// tie; -1 where no cell needs a fill or no donor exists. The donors are exactly those of an
// exhaustive comparison with every valid source cell. The destination cells searched so far
// are shown on progress.
void find_donors(std::vector<std::int32_t>& donors, const trig_tables& source,
                 const trig_tables& destination, std::span<const std::uint8_t> source_mask,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress = {});

// The same with an index built before.
void find_donors(std::vector<std::int32_t>& donors, donor_index& index,
                 std::span<const std::uint8_t> destination_mask,
                 std::span<const double> source_coverage, progress_target progress = {});

// Replaces the value of every cell that lacks data by its donor's value in source_level, or by
// the missing value where it has no donor; every other cell keeps its value. Only the cells
// of one share of the destination cells, when it is given.
void fill_from_donors(std::span<double> result, std::span<const std::int32_t> donors,
                      std::span<const std::uint8_t> destination_mask,
                      std::span<const double> source_coverage, std::span<const double> source_level,
                      work_share share = {});

} // namespace korva
