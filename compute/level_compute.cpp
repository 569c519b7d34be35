#include "level_compute.hpp"

#include "allocate.hpp"
#include "destination_validity.hpp"
#include "donor_search.hpp"
#include "missing_value.hpp"
#include "normalise.hpp"
#include "remap.hpp"

#include <algorithm>
#include <atomic>

namespace korva {

namespace {

void tell(const step_hook& ended, compute_step step) {
    if (ended) {
        ended(step);
    }
}

// Marks in valid the source cells of the level that are active and whose value is not
// missing; true when an active cell's value is missing.
bool mark_valid_sources(std::span<const double> level, std::span<const std::uint8_t> active,
                        const data_missing& missing, std::span<std::uint8_t> valid,
                        thread_team* team) {
    std::atomic<bool> any_missing{false};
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
    });
    return any_missing.load(std::memory_order_relaxed);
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

bool valid_at_level(const work_arrays& work, std::int32_t cell) {
    return cell >= 0 && work.level_valid[static_cast<std::size_t>(cell)] != 0;
}

// The donor of destination cell j among the source cells valid at the level. The run's donor
// is the nearest of every valid cell, and without one no cell is valid at any level; when it
// is missing, the second donor, the nearest after it, is the nearest valid one if it is valid
// (ties keep the lower index in the smaller set too). Only when both are missing, or the cell
// lacks data only at this level, are the level's valid cells searched.
std::int32_t level_donor(work_arrays& work, const grid_description& destination, std::size_t j,
                         donor_scratch& scratch) {
    const donor_index& index = *work.donor_search;
    if (!lacks_data(destination.mask[j], work.source_coverage[j])) {
        return index.donor(j, scratch, work.level_valid);
    }
    const std::int32_t donor = work.donors[j];
    if (donor < 0 || valid_at_level(work, donor)) {
        return donor;
    }
    std::int32_t& second = work.second_donors[j];
    if (second == -2) {
        second = index.donor(j, scratch, {}, donor);
    }
    if (second < 0 || valid_at_level(work, second)) {
        return second;
    }
    return index.donor(j, scratch, work.level_valid);
}

// Fills every cell of cells without data at the level from the source cell nearest to it among
// those valid at the level, searching with scratch.
void fill_level_from_donors(work_arrays& work, const grid_description& destination,
                            std::span<const double> level, item_range cells,
                            donor_scratch& scratch) {
    for (std::size_t j = cells.first; j < cells.end; ++j) {
        if (lacks_level_data(work, destination, j)) {
            const std::int32_t donor = level_donor(work, destination, j, scratch);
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
        auto index = std::make_unique<donor_index>(work.source_trig, work.destination_trig,
                                                   weights.source.mask);
        find_donors(work.donors, *index, weights.destination.mask, work.source_coverage, progress);
        if (!work.level_valid.empty()) {
            work.donor_search = std::move(index);
            work.search_scratch.resize(team == nullptr ? 1 : team->size());
            allocate(work.second_donors, work.donors.size(), "the second donors");
            std::fill(work.second_donors.begin(), work.second_donors.end(), -2);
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
    const bool any_missing =
        !missing.empty() && mark_valid_sources(level, source.mask, missing, work.level_valid, team);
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
    run_shared(team, [&](work_share share) {
        const item_range cells = items_of(share, work.result.size());
        normalise(work.result, weights.map_type, weights.norm_opt, destination, work.frac_area,
                  share);
        if (any_missing) {
            rescale_to_coverage(work, cells);
            if (fill == fill_rule::nearest_donor) {
                fill_level_from_donors(work, destination, level, cells,
                                       work.search_scratch[share.part]);
            } else {
                mask_level_destination(work, destination, cells);
            }
        } else if (fill == fill_rule::nearest_donor) {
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
