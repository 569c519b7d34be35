#include "level_compute.hpp"

#include "destination_validity.hpp"
#include "donor_search.hpp"
#include "missing_value.hpp"
#include "normalise.hpp"
#include "remap.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>

namespace korva {

namespace {

void tell(const step_hook& ended, compute_step step) {
    if (ended) {
        ended(step);
    }
}

// What the marking of a level's valid source cells found.
struct level_validity {
    bool any_missing = false; // an active cell's value is missing
    // The pattern held whose valid cells are the level's, patterns_kept for none.
    std::size_t same_as = patterns_kept;
};

// Marks in valid the source cells of the level that are active and whose value is not
// missing, and compares the marks with each pattern held.
level_validity mark_valid_sources(std::span<const double> level,
                                  std::span<const std::uint8_t> active, const data_missing& missing,
                                  std::span<std::uint8_t> valid,
                                  const std::array<pattern_donors, patterns_kept>& patterns,
                                  thread_team* team) {
    std::atomic<bool> any_missing{false};
    std::array<std::atomic<bool>, patterns_kept> differs{};
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, level.size());
        bool found = false;
        for (std::size_t k = cells.first; k < cells.end; ++k) {
            const bool missing_here = active[k] != 0 && missing.is_missing(level[k]);
            valid[k] = active[k] != 0 && !missing_here ? 1 : 0;
            found = found || missing_here;
        }
        if (found) {
            any_missing.store(true, std::memory_order_relaxed);
        }
        for (std::size_t p = 0; p < patterns_kept; ++p) {
            if (patterns[p].held &&
                !std::equal(valid.begin() + static_cast<std::ptrdiff_t>(cells.first),
                            valid.begin() + static_cast<std::ptrdiff_t>(cells.end),
                            patterns[p].valid.begin() + static_cast<std::ptrdiff_t>(cells.first))) {
                differs[p].store(true, std::memory_order_relaxed);
            }
        }
    });
    level_validity marked{any_missing.load(std::memory_order_relaxed)};
    for (std::size_t p = 0; p < patterns_kept; ++p) {
        if (patterns[p].held && !differs[p].load(std::memory_order_relaxed)) {
            marked.same_as = p;
        }
    }
    return marked;
}

// True when destination cell j has no data at a level with missing values: it lacks data in
// every level, or the links skipped at this level leave it no valid source.
bool lacks_level_data(const work_arrays& work, const grid_description& destination, std::size_t j) {
    return lacks_data(destination.mask[j], work.source_coverage[j]) ||
           (work.touched[j] != 0 && work.level_coverage[j] == 0.0);
}

// Scales the value of every destination cell of cells that a skipped link names, and that a
// valid source still reaches, from the coverage of the level to the coverage of every level.
void rescale_to_coverage(work_arrays& work, item_range cells) {
    for (std::size_t j = cells.first; j < cells.end; ++j) {
        if (work.touched[j] != 0 && work.level_coverage[j] != 0.0) {
            work.result[j] = work.result[j] * (work.source_coverage[j] / work.level_coverage[j]);
        }
    }
}

void mask_level_destination(work_arrays& work, const grid_description& destination,
                            item_range cells) {
    for (std::size_t j = cells.first; j < cells.end; ++j) {
        if (lacks_level_data(work, destination, j)) {
            work.result[j] = missing_value;
        }
    }
}

// The donor of destination cell j among the valid cells of a pattern, where it comes cheap.
// The run's donor is the nearest of every indexed cell, and without one no cell has a distance
// to j at all; so when it is valid in the pattern it is also the nearest of the cells valid
// there (ties keep the lower index in the smaller set too). Otherwise the run's index searched
// for the pattern's cells finds the donors of the cells near them, and gives up on the others
// (unresolved), as it does without a run's index.
std::int32_t cheap_level_donor(const work_arrays& work, std::span<const std::uint8_t> valid,
                               const grid_description& destination, std::size_t j) {
    if (lacks_data(destination.mask[j], work.source_coverage[j])) {
        const std::int32_t donor = work.donors[j];
        if (donor < 0 || valid[static_cast<std::size_t>(donor)] != 0) {
            return donor;
        }
    }
    return work.run_index ? work.run_index->restricted_donor(j, valid) : donor_index::unresolved;
}

// Takes the level's valid cells as a new pattern, in place of the other one kept (the one
// used less recently), and finds for every destination cell without data at the level its donor
// among them (-1 for the other cells): first where it comes cheap, then, for the cells left, by an
// index of the pattern's cells alone, made only when some are left.
void find_level_donors(work_arrays& work, const grid_description& destination, thread_team* team) {
    work.pattern_in_use = (work.pattern_in_use + 1) % patterns_kept;
    pattern_donors& pattern = work.patterns[work.pattern_in_use];
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, work.level_valid.size());
        std::copy(work.level_valid.begin() + static_cast<std::ptrdiff_t>(cells.first),
                  work.level_valid.begin() + static_cast<std::ptrdiff_t>(cells.end),
                  pattern.valid.begin() + static_cast<std::ptrdiff_t>(cells.first));
    });
    pattern.held = true;
    std::atomic<bool> any_left{false};
    search_donors(
        pattern.donors,
        [&](std::size_t j) {
            if (!lacks_level_data(work, destination, j)) {
                return -1;
            }
            const std::int32_t donor = cheap_level_donor(work, pattern.valid, destination, j);
            if (donor == donor_index::unresolved) {
                any_left.store(true, std::memory_order_relaxed);
            }
            return donor;
        },
        team);
    if (!any_left.load(std::memory_order_relaxed)) {
        return;
    }
    work.pattern_index->index(pattern.valid, team);
    search_donors(
        pattern.donors,
        [&](std::size_t j) {
            const std::int32_t donor = pattern.donors[j];
            return donor == donor_index::unresolved ? work.pattern_index->donor(j) : donor;
        },
        team);
}

// Fills every cell of cells without data at the level from its donor of the level's pattern.
void fill_level_from_donors(work_arrays& work, const grid_description& destination,
                            std::span<const double> level, item_range cells) {
    for (std::size_t j = cells.first; j < cells.end; ++j) {
        if (lacks_level_data(work, destination, j)) {
            const std::int32_t donor = work.patterns[work.pattern_in_use].donors[j];
            work.result[j] = donor >= 0 ? level[static_cast<std::size_t>(donor)] : missing_value;
        }
    }
}

} // namespace

std::size_t level_work(const weights_file& weights) {
    return weights.links.source.size() + static_cast<std::size_t>(weights.source.size) +
           static_cast<std::size_t>(weights.destination.size);
}

void prepare_levels(fill_rule fill, const weights_file& weights, work_arrays& work,
                    progress_target progress, const step_hook& ended, thread_team* team) {
    run_shared(team, [&](work_share share) {
        remap_mask(work.source_coverage, weights.links, work.runs, weights.source.mask, share);
    });
    tell(ended, compute_step::source_mask_remap);
    if (fill == fill_rule::nearest_donor) {
        const grid_centres source{weights.source.center_lat, weights.source.center_lon};
        const grid_centres destination{weights.destination.center_lat,
                                       weights.destination.center_lon};
        work.run_index =
            find_donors(work.donors, source, destination, weights.source.mask,
                        weights.destination.mask, work.source_coverage, progress, team);
        if (!work.level_valid.empty()) {
            work.pattern_index = std::make_unique<donor_index>(source, destination);
            for (pattern_donors& pattern : work.patterns) {
                pattern.held = false;
            }
        }
        tell(ended, compute_step::donor_search);
    }
}

std::span<const std::uint8_t> compute_level(fill_rule fill, level_remap how,
                                            const weights_file& weights, work_arrays& work,
                                            std::span<const double> level,
                                            const data_missing& missing, const step_hook& ended,
                                            thread_team* team) {
    const grid_description& source = weights.source;
    const grid_description& destination = weights.destination;
    const bool extrapolating = fill == fill_rule::nearest_donor;
    const level_validity marked = missing.empty()
                                      ? level_validity{}
                                      : mark_valid_sources(level, source.mask, missing,
                                                           work.level_valid, work.patterns, team);
    const bool any_missing = marked.any_missing;
    const std::span<const std::uint8_t> valid =
        any_missing ? std::span<const std::uint8_t>(work.level_valid) : source.mask;
    const skipped_sources skip =
        any_missing ? skipped_sources{source.mask, work.level_valid} : skipped_sources{};

    if (needs_gradients(how)) {
        run_shared(team, [&](work_share share) {
            level_terms(how, level, valid, source, work.terms, share);
        });
        tell(ended, compute_step::gradients);
    }
    remap_level(how, level, weights.links, work.runs, work.terms, skip, work.result, team);
    if (any_missing) {
        run_shared(team, [&](work_share share) {
            remap_level_coverage(work.level_coverage, work.touched, weights.links, work.runs, skip,
                                 share);
        });
    }
    tell(ended, compute_step::remap);
    if (any_missing && extrapolating) {
        if (marked.same_as < patterns_kept) {
            work.pattern_in_use = marked.same_as;
        } else {
            find_level_donors(work, destination, team);
        }
    }
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, work.result.size());
        normalise(work.result, weights.map_type, weights.norm_opt, destination, work.frac_area,
                  share);
        if (any_missing) {
            rescale_to_coverage(work, cells);
            if (extrapolating) {
                fill_level_from_donors(work, destination, level, cells);
            } else {
                mask_level_destination(work, destination, cells);
            }
        } else if (extrapolating) {
            fill_from_donors(work.result, work.donors, destination.mask, work.source_coverage,
                             level, share);
        } else {
            mask_destination(work.result, destination.mask, work.source_coverage, share);
        }
    });
    tell(ended, compute_step::finish);
    return valid;
}

} // namespace korva
