#include "remap.hpp"

#include "stop.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace korva {

namespace {

// Accumulates every link into dest_field, in increasing link order. With G gradients the term
// of link n is added as (((src * w1 + dest) + grad_1 * w2) + grad_2 * w3) + grad_3 * w4, cut
// after the first G + 1 terms; each product is rounded on its own (the build forbids
// contraction into fused multiply-adds). The number of gradients is fixed at compile time so
// that the loop body holds no test of the formula.
//
// Links come grouped by destination cell, so the value of the current destination is carried
// in a register from link to link, and stored when the next link names another cell: the
// additions are the same, in the same order, without a store and a reload between two links.
//
// With Skip, a link whose source cell skip leaves out adds nothing; the others are applied in
// their order as without it.
template <int G, bool Skip>
void accumulate(std::span<double> dest_field, const remap_links& links,
                std::span<const double> src_field, std::span<const double> src_grad_1,
                std::span<const double> src_grad_2, std::span<const double> src_grad_3,
                skipped_sources skip) {
    const std::size_t num_links = links.destination.size();
    if (num_links == 0) {
        return;
    }
    const std::size_t num_wts = static_cast<std::size_t>(links.num_wts);
    const std::int32_t* dest_add = links.destination.data();
    const std::int32_t* src_add = links.source.data();
    const double* wts = links.weights.data();
    std::size_t d = static_cast<std::size_t>(dest_add[0]);
    double value = dest_field[d];
    for (std::size_t n = 0; n < num_links; ++n) {
        const std::size_t next = static_cast<std::size_t>(dest_add[n]);
        if (next != d) {
            dest_field[d] = value;
            d = next;
            value = dest_field[d];
        }
        const std::size_t s = static_cast<std::size_t>(src_add[n]);
        if constexpr (Skip) {
            if (skip.active[s] != skip.valid[s]) {
                continue;
            }
        }
        const double* w = wts + n * num_wts;
        value = src_field[s] * w[0] + value;
        if constexpr (G >= 2) {
            value = value + src_grad_1[s] * w[1];
            value = value + src_grad_2[s] * w[2];
        }
        if constexpr (G == 3) {
            value = value + src_grad_3[s] * w[3];
        }
    }
    dest_field[d] = value;
}

// A second-order formula reads its gradients at every source cell the links name, so each one
// it uses must cover the source field; a missing gradient would be read out of bounds.
void require_gradients(std::span<const double> src_field, std::int32_t num_wts,
                       std::initializer_list<std::span<const double>> used) {
    for (std::span<const double> gradient : used) {
        if (gradient.size() < src_field.size()) {
            throw Stop("Second-order remap with " + std::to_string(num_wts) +
                       " weights per link needs " + std::to_string(used.size()) +
                       " source gradients of " + std::to_string(src_field.size()) +
                       " values; one holds " + std::to_string(gradient.size()));
        }
    }
}

template <int G>
void accumulate(std::span<double> dest_field, const remap_links& links,
                std::span<const double> src_field, std::span<const double> src_grad_1,
                std::span<const double> src_grad_2, std::span<const double> src_grad_3,
                skipped_sources skip) {
    if (skip.any()) {
        accumulate<G, true>(dest_field, links, src_field, src_grad_1, src_grad_2, src_grad_3, skip);
    } else {
        accumulate<G, false>(dest_field, links, src_field, src_grad_1, src_grad_2, src_grad_3,
                             skip);
    }
}

// Adds, link by link in order, the first weight of every link whose source cell mask marks,
// and that weight times 0.0 for every other link; with Touch, marks in touched the destination
// of every link that skip leaves out.
template <bool Touch>
void accumulate_mask(std::span<double> dest_field, std::span<std::uint8_t> touched,
                     const remap_links& links, std::span<const std::uint8_t> mask,
                     skipped_sources skip) {
    std::fill(dest_field.begin(), dest_field.end(), 0.0);
    const std::size_t num_wts = static_cast<std::size_t>(links.num_wts);
    for (std::size_t n = 0; n < links.destination.size(); ++n) {
        const double w = links.weights[n * num_wts];
        const std::size_t d = static_cast<std::size_t>(links.destination[n]);
        const std::size_t s = static_cast<std::size_t>(links.source[n]);
        dest_field[d] = (mask[s] != 0 ? w : 0.0 * w) + dest_field[d];
        if constexpr (Touch) {
            if (skip.active[s] != skip.valid[s]) {
                touched[d] = 1;
            }
        }
    }
}

} // namespace

void remap(std::span<double> dest_field, const remap_links& links,
           std::span<const double> src_field, skipped_sources skip) {
    std::fill(dest_field.begin(), dest_field.end(), 0.0);
    accumulate<0>(dest_field, links, src_field, {}, {}, {}, skip);
}

void remap_mask(std::span<double> dest_field, const remap_links& links,
                std::span<const std::uint8_t> mask) {
    accumulate_mask<false>(dest_field, {}, links, mask, {});
}

void remap_level_coverage(std::span<double> coverage, std::span<std::uint8_t> touched,
                          const remap_links& links, skipped_sources skip) {
    std::fill(touched.begin(), touched.end(), std::uint8_t{0});
    accumulate_mask<true>(coverage, touched, links, skip.valid, skip);
}

void remap(std::span<double> dest_field, const remap_links& links,
           std::span<const double> src_field, std::span<const double> src_grad_1,
           std::span<const double> src_grad_2, std::span<const double> src_grad_3,
           skipped_sources skip) {
    std::fill(dest_field.begin(), dest_field.end(), 0.0);
    switch (links.num_wts) {
    case 3:
        require_gradients(src_field, links.num_wts, {src_grad_1, src_grad_2});
        accumulate<2>(dest_field, links, src_field, src_grad_1, src_grad_2, {}, skip);
        break;
    case 4:
        require_gradients(src_field, links.num_wts, {src_grad_1, src_grad_2, src_grad_3});
        accumulate<3>(dest_field, links, src_field, src_grad_1, src_grad_2, src_grad_3, skip);
        break;
    default:
        // No second-order formula exists for this number of weights: the field stays zero.
        break;
    }
}

} // namespace korva
