/*
 * Turns the map type and the regular-grid flag into one kind of remap, then runs each level by
 * that kind. choose_level_remap picks it, and the checks stop a run whose weights or grid cannot
 * feed its formula. For the second-order kinds level_terms must have filled the terms from the
 * same level before remap_level, which reads them in place of the level's values.
 */
#include "level_remap.hpp"

#include "remap.hpp"
#include "stop.hpp"

#include <string>

namespace korva {

namespace {

// Names every type but the conservative one bicubic, which holds because only those two types are
// given a second-order kind.
const char* map_name(std::int32_t map_type) {
    return map_type == map_conservative ? "conservative" : "bicubic";
}

} // namespace

level_remap choose_level_remap(std::int32_t map_type, bool fromregular) {
    if (map_type == map_conservative) {
        return fromregular ? level_remap::second_order : level_remap::first_order;
    }
    if (map_type == map_bicubic) {
        return fromregular ? level_remap::second_order_cross : level_remap::bicubic_impossible;
    }
    // Any other map type is remapped first order, whatever fromregular says.
    return level_remap::first_order;
}

bool needs_gradients(level_remap how) {
    return how == level_remap::second_order || how == level_remap::second_order_cross;
}

void check_second_order_is_possible(level_remap how, const weights_file& weights) {
    if (!needs_gradients(how)) {
        return;
    }
    const std::int32_t num_wts = weights.links.num_wts;
    const bool weights_fit =
        how == level_remap::second_order ? num_wts == 3 : num_wts == 3 || num_wts == 4;
    if (!weights_fit) {
        throw Stop("A second-order " + std::string(map_name(weights.map_type)) + " remap needs " +
                   (how == level_remap::second_order ? "3" : "3 or 4") +
                   " weights per link, the weights file has " + std::to_string(num_wts));
    }
    // level_terms takes its rows and columns from dims[0] and dims[1], which a grid of rank 1 does
    // not describe.
    if (weights.source.rank < 2) {
        throw Stop("A second-order " + std::string(map_name(weights.map_type)) +
                   " remap needs a source grid of rows and columns, the source grid has rank " +
                   std::to_string(weights.source.rank));
    }
}

std::size_t terms_per_cell(level_remap how, std::int32_t num_wts) {
    // A conservative map gets 3 even with 4 weights per link, and so does first order, for which
    // level_terms computes nothing.
    return how == level_remap::second_order_cross && num_wts == 4 ? 4 : 3;
}

void level_terms(level_remap how, std::span<const double> level,
                 std::span<const std::uint8_t> active, const grid_description& source,
                 source_terms& terms, work_share share) {
    if (needs_gradients(how)) {
        compute_source_terms(level, active, source.dims[0], source.dims[1], terms, share);
    }
}

void refuse_impossible_remap(level_remap how) {
    if (how == level_remap::bicubic_impossible) {
        throw Stop(" Input grid is not regular, bicubic interpolation \n",
                   "              is not possible : We stop ");
    }
}

void remap_level(level_remap how, std::span<const double> level, const remap_links& links,
                 const link_runs& runs, const source_terms& terms, skipped_sources skip,
                 std::span<double> result, thread_team* team) {
    // Stops here, on the calling thread and before any share is handed out, so the shares never
    // meet the impossible case below.
    refuse_impossible_remap(how);
    run_shared(team, [&](work_share share) {
        switch (how) {
        case level_remap::first_order:
            remap(result, links, runs, level, skip, share);
            return;
        case level_remap::second_order:
        case level_remap::second_order_cross:
            remap(result, links, runs, terms, skip, share);
            return;
        case level_remap::bicubic_impossible:
            return;
        }
    });
}

} // namespace korva
