#include "remap.hpp"

#include "stop.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korva {

namespace {

// The runs [first, end) of a share.
struct run_range {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The runs of a share: the runs are cut at the runs that start at or after the equal shares
// of the links, so that every run belongs to one share and the shares hold about equal
// numbers of links.
run_range runs_of(const link_runs& runs, work_share share) {
    const std::size_t count = runs.runs();
    if (count == 0) {
        return {};
    }
    const auto links = static_cast<std::size_t>(runs.first[count]);
    const auto boundary = [&](unsigned part) -> std::size_t {
        if (part == 0) {
            return 0;
        }
        if (part >= share.parts) {
            return count;
        }
        const auto target = static_cast<std::int32_t>(links * part / share.parts);
        const auto begin = runs.first.begin();
        return static_cast<std::size_t>(std::lower_bound(begin, begin + count, target) - begin);
    };
    return {boundary(share.part), boundary(share.part + 1)};
}

// The link at position p of the runs: p itself when the links are grouped by destination.
template <bool Indexed>
std::size_t link_at(const std::int32_t* order, std::size_t p) {
    if constexpr (Indexed) {
        return static_cast<std::size_t>(order[p]);
    } else {
        (void)order;
        return p;
    }
}

// Gives the destination cell of each run in mine the fold of its links in order, starting
// from +0.0: value = step(value, link) for each link in turn. A step whose term is short
// (Step::paired, as in a first-order remap) folds two runs side by side, a link of each in
// turn, so that the additions of the two chains overlap: each cell still adds its own links,
// in their order.
template <bool Indexed, class Step>
void fold_runs(double* dest, const link_runs& runs, run_range mine, const Step& step) {
    const std::int32_t* first = runs.first.data();
    const std::int32_t* cell = runs.destination.data();
    const std::int32_t* order = runs.order.data();
    const auto fold_from = [&](double value, std::size_t p, std::size_t end) {
        for (; p < end; ++p) {
            value = step(value, link_at<Indexed>(order, p));
        }
        return value;
    };
    std::size_t r = mine.first;
    if constexpr (Step::paired) {
        for (; r + 1 < mine.end; r += 2) {
            const auto p0 = static_cast<std::size_t>(first[r]);
            const auto p1 = static_cast<std::size_t>(first[r + 1]);
            const auto end = static_cast<std::size_t>(first[r + 2]);
            const std::size_t common = std::min(p1 - p0, end - p1);
            double v0 = 0.0;
            double v1 = 0.0;
            for (std::size_t k = 0; k < common; ++k) {
                v0 = step(v0, link_at<Indexed>(order, p0 + k));
                v1 = step(v1, link_at<Indexed>(order, p1 + k));
            }
            dest[cell[r]] = fold_from(v0, p0 + common, p1);
            dest[cell[r + 1]] = fold_from(v1, p1 + common, end);
        }
    }
    for (; r < mine.end; ++r) {
        dest[cell[r]] = fold_from(0.0, static_cast<std::size_t>(first[r]),
                                  static_cast<std::size_t>(first[r + 1]));
    }
}

// The share's runs folded by step, and its share of the unreached cells set to +0.0.
template <class Step>
void fold_share(std::span<double> dest_field, const link_runs& runs, work_share share,
                const Step& step) {
    const run_range mine = runs_of(runs, share);
    if (runs.order.empty()) {
        fold_runs<false>(dest_field.data(), runs, mine, step);
    } else {
        fold_runs<true>(dest_field.data(), runs, mine, step);
    }
    const item_range unreached = items_of(share, runs.unreached.size());
    for (std::size_t u = unreached.first; u < unreached.end; ++u) {
        dest_field[static_cast<std::size_t>(runs.unreached[u])] = 0.0;
    }
}

// The term of one link of a field's remap, from the terms of its source cell (per_cell values
// each: the cell's value, then its gradients). With G gradients the term of link n is added as
// (((value * w1 + sum) + grad_1 * w2) + grad_2 * w3) + grad_3 * w4, cut after the first G + 1
// terms; each product is rounded on its own (the build forbids contraction into fused
// multiply-adds). The number of gradients is fixed at compile time so that the step holds no
// test of the formula. With Skip, a link whose source cell skip leaves out adds nothing.
template <int G, bool Skip>
struct field_step {
    // The one product of a first-order term leaves the chain of additions as the bound;
    // measured, two chains side by side gain there and lose on the longer second-order terms.
    static constexpr bool paired = G == 0;

    const std::int32_t* src_add;
    const double* wts;
    std::size_t stride; // values from one link's weights to the next's
    const double* terms;
    std::size_t per_cell;
    skipped_sources skip;

    double operator()(double value, std::size_t n) const {
        const auto s = static_cast<std::size_t>(src_add[n]);
        if constexpr (Skip) {
            if (skip.active[s] != skip.valid[s]) {
                return value;
            }
        }
        const double* w = wts + n * stride;
        const double* t = terms + s * per_cell;
        value = t[0] * w[0] + value;
        if constexpr (G >= 2) {
            value = value + t[1] * w[1];
            value = value + t[2] * w[2];
        }
        if constexpr (G == 3) {
            value = value + t[3] * w[3];
        }
        return value;
    }
};

// The weights of each link a formula of G gradients reads, and how many values apart the
// links' weights are: a first-order formula reads the first weights alone when they are kept.
struct link_weights_view {
    const double* values;
    std::size_t stride;
};

link_weights_view weights_used(const remap_links& links, const link_runs& runs, int gradients) {
    if (gradients == 0 && !runs.first_weights.empty()) {
        return {runs.first_weights.data(), 1};
    }
    return {links.weights.data(), static_cast<std::size_t>(links.num_wts)};
}

template <int G>
void fold_field(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
                work_share share, const double* terms, std::size_t per_cell, skipped_sources skip) {
    const link_weights_view w = weights_used(links, runs, G);
    if (skip.any()) {
        fold_share(
            dest_field, runs, share,
            field_step<G, true>{links.source.data(), w.values, w.stride, terms, per_cell, skip});
    } else {
        fold_share(
            dest_field, runs, share,
            field_step<G, false>{links.source.data(), w.values, w.stride, terms, per_cell, skip});
    }
}

// The term of no formula: the value stays +0.0.
struct no_step {
    static constexpr bool paired = false;

    double operator()(double value, std::size_t) const { return value; }
};

// The term of one link of a mask's remap: its first weight where mask marks its source cell,
// that weight times 0.0 elsewhere.
struct mask_step {
    static constexpr bool paired = true;

    const std::int32_t* src_add;
    const double* wts;
    std::size_t stride;
    const std::uint8_t* mask;

    double operator()(double value, std::size_t n) const {
        const double w = wts[n * stride];
        return (mask[static_cast<std::size_t>(src_add[n])] != 0 ? w : 0.0 * w) + value;
    }
};

void fold_mask(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
               work_share share, std::span<const std::uint8_t> mask) {
    const link_weights_view w = weights_used(links, runs, 0);
    fold_share(dest_field, runs, share,
               mask_step{links.source.data(), w.values, w.stride, mask.data()});
}

// Marks in touched every destination cell of the share's runs that a skipped link names, and
// clears the others, with the share's unreached cells.
template <bool Indexed>
void mark_touched(std::span<std::uint8_t> touched, const remap_links& links, const link_runs& runs,
                  work_share share, skipped_sources skip) {
    const run_range mine = runs_of(runs, share);
    for (std::size_t r = mine.first; r < mine.end; ++r) {
        std::uint8_t any = 0;
        for (auto p = static_cast<std::size_t>(runs.first[r]);
             p < static_cast<std::size_t>(runs.first[r + 1]); ++p) {
            const auto s =
                static_cast<std::size_t>(links.source[link_at<Indexed>(runs.order.data(), p)]);
            any |= skip.active[s] != skip.valid[s] ? 1 : 0;
        }
        touched[static_cast<std::size_t>(runs.destination[r])] = any;
    }
    const item_range unreached = items_of(share, runs.unreached.size());
    for (std::size_t u = unreached.first; u < unreached.end; ++u) {
        touched[static_cast<std::size_t>(runs.unreached[u])] = 0;
    }
}

} // namespace

void remap(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
           std::span<const double> src_field, skipped_sources skip, work_share share) {
    fold_field<0>(dest_field, links, runs, share, src_field.data(), 1, skip);
}

void remap_mask(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
                std::span<const std::uint8_t> mask, work_share share) {
    fold_mask(dest_field, links, runs, share, mask);
}

void remap_level_coverage(std::span<double> coverage, std::span<std::uint8_t> touched,
                          const remap_links& links, const link_runs& runs, skipped_sources skip,
                          work_share share) {
    fold_mask(coverage, links, runs, share, skip.valid);
    if (runs.order.empty()) {
        mark_touched<false>(touched, links, runs, share, skip);
    } else {
        mark_touched<true>(touched, links, runs, share, skip);
    }
}

void remap(std::span<double> dest_field, const remap_links& links, const link_runs& runs,
           const source_terms& terms, skipped_sources skip, work_share share) {
    if (links.num_wts != 3 && links.num_wts != 4) {
        // No second-order formula exists for this number of weights: the field stays zero.
        fold_share(dest_field, runs, share, no_step{});
        return;
    }
    // The formula of n weights reads the value and n - 1 gradients of each source cell.
    if (terms.per_cell < static_cast<std::size_t>(links.num_wts)) {
        throw Stop("Second-order remap with " + std::to_string(links.num_wts) +
                   " weights per link needs the value and " + std::to_string(links.num_wts - 1) +
                   " gradients of every source cell; the terms hold " +
                   std::to_string(terms.per_cell) + " values per cell");
    }
    if (links.num_wts == 3) {
        fold_field<2>(dest_field, links, runs, share, terms.values.data(), terms.per_cell, skip);
    } else {
        fold_field<3>(dest_field, links, runs, share, terms.values.data(), terms.per_cell, skip);
    }
}

} // namespace korva
