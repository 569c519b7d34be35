/*
 * Drives the remap kernel with small hand-made link lists and checks the exact doubles it leaves
 * in the destination. Each test flattens its links with make_links and calls a remap_all overload,
 * which arranges the links and runs the kernel over the whole destination, either first order from
 * the source values or second order from values interleaved with gradients. The inputs are picked
 * so that another order of additions, or a fused multiply-add, would give a different double.
 * Destinations often start out dirty, which shows whether the kernel clears the cells before it
 * accumulates.
 */
#include "interleaved_terms.hpp"
#include "output_checks.hpp"
#include "remap.hpp"
#include "stop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace korva {
namespace {

using testing::bits;

// Serves as a poison value: one NaN taken into a sum makes the result NaN, which compares unequal
// to any expected number, so an input that must not be read shows itself.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// x * x = 1 + 2^-29 + 2^-60 exactly; rounded on its own the product loses the 2^-60, so
// x * x + -1 gives 2^-29 while a fused multiply-add gives 2^-29 + 2^-60.
const double x = 1.0 + std::ldexp(1.0, -30);
const double two_to_minus_29 = std::ldexp(1.0, -29);

// wts must hold exactly num_wts values, since make_links appends them without checking the length
// and a short list would shift the weights of the links after it.
struct link {
    std::int32_t dest;
    std::int32_t src;
    std::vector<double> wts;
};

// Weights go into one flat array, link after link, so weight k of link n sits at n * num_wts + k;
// with 3 weights, the first weight of link 1 is element 3.
remap_links make_links(std::int32_t num_wts, const std::vector<link>& list) {
    remap_links links;
    links.num_wts = num_wts;
    links.num_links = static_cast<std::int32_t>(list.size());
    for (const link& l : list) {
        links.destination.push_back(l.dest);
        links.source.push_back(l.src);
        links.weights.insert(links.weights.end(), l.wts.begin(), l.wts.end());
    }
    return links;
}

// The kernel over the whole destination, the links arranged as a run arranges them.
void remap_all(std::vector<double>& dest, const remap_links& links,
               const std::vector<double>& src) {
    remap(dest, links, arrange_links(links, dest.size()), src);
}
// Chosen as soon as gradients are passed. Leaving grad_3 out hands over an empty vector, which is
// how the tests express terms that have two gradients.
void remap_all(std::vector<double>& dest, const remap_links& links, const std::vector<double>& src,
               const std::vector<double>& grad_1, const std::vector<double>& grad_2,
               const std::vector<double>& grad_3 = {}) {
    const source_terms terms = testing::interleaved_terms(src, grad_1, grad_2, grad_3);
    remap(dest, links, arrange_links(links, dest.size()), terms);
}

// A destination that holds something other than +0.0 in every cell before the call.
std::vector<double> dirty_destination(std::size_t n) {
    // Even cells become NaN and odd ones -0.0, so size 3 gives NaN, -0.0, NaN. The NaN exposes a
    // kernel that adds onto the old content; the -0.0 exposes a cell left as it was, but only to a
    // check on bits.
    std::vector<double> dest(n, -0.0);
    for (std::size_t i = 0; i < n; i += 2) {
        dest[i] = nan;
    }
    return dest;
}

// Compares bit patterns because -0.0 == 0.0 holds, so a comparison of values would let a negative
// zero pass.
void expect_all_positive_zero(const std::vector<double>& dest, const char* label) {
    for (std::size_t i = 0; i < dest.size(); ++i) {
        EXPECT_EQ(bits(dest[i]), 0u) << label << ", cell " << i;
    }
}

TEST(Remap, EveryCellThatNoLinkReachesHoldsPositiveZero) {
    const std::vector<double> src = {-3.0, 5.0};
    const std::vector<double> grad = {7.0, 11.0};

    std::vector<double> dest = dirty_destination(3);
    remap_all(dest, make_links(1, {}), src);
    expect_all_positive_zero(dest, "no links, first order");

    dest = dirty_destination(3);
    // With gradients the second-order kernel runs, which has to clear the cells as well; the
    // weight count picks its formula even though there is no link to apply it to.
    remap_all(dest, make_links(3, {}), src, grad, grad);
    expect_all_positive_zero(dest, "no links, second order, 3 weights");

    dest = dirty_destination(3);
    remap_all(dest, make_links(4, {}), src, grad, grad, grad);
    expect_all_positive_zero(dest, "no links, second order, 4 weights");

    dest = dirty_destination(3);
    remap_all(dest, make_links(1, {{1, 0, {2.0}}}), src);
    EXPECT_EQ(dest[1], -6.0);
    // The reached cell was checked just above (-3.0 * 2.0 = -6.0); it is overwritten with +0.0 so
    // that the helper can go over the whole vector and judge cells 0 and 2.
    dest[1] = 0.0;
    expect_all_positive_zero(dest, "cells 0 and 2 unreached");

    // A negative zero product lands on the cleared +0.0 and gives +0.0.
    dest = dirty_destination(1);
    remap_all(dest, make_links(1, {{0, 0, {-0.0}}}), src);
    expect_all_positive_zero(dest, "a product of -0.0");
}

TEST(Remap, FirstOrderAccumulatesLinkByLinkInLinkOrder) {
    // 1e16 + 1 is a tie that rounds back to 1e16 (ulp 2, even significand), so each later 1 is
    // lost; summed in the reverse order the two ones first make 2 and the result is 1e16 + 2.
    const std::vector<double> src = {1.0e16, 1.0};
    std::vector<double> dest(2);
    remap_all(dest, make_links(1, {{0, 0, {1.0}}, {0, 1, {1.0}}, {0, 1, {1.0}}, {1, 1, {3.0}}}),
              src);
    EXPECT_EQ(dest[0], 1.0e16);
    // Guards the data rather than the kernel: if both orders of summation gave the same double,
    // the check before it would prove nothing.
    EXPECT_NE(dest[0], (1.0 + 1.0) + 1.0e16);
    EXPECT_EQ(dest[1], 3.0);
}

TEST(Remap, FirstOrderRoundsEachProductBeforeAdding) {
    const std::vector<double> src = {-1.0, x};
    std::vector<double> dest(1);
    // Link 0 leaves -1.0 in the cell, then link 1 adds x * x to it. That is the shape of a fused
    // multiply-add, with the running value as the addend.
    remap_all(dest, make_links(1, {{0, 0, {1.0}}, {0, 1, {x}}}), src);
    EXPECT_EQ(dest[0], two_to_minus_29);
    EXPECT_NE(dest[0], std::fma(x, x, -1.0));
}

// The second link matters here: its first weight lies num_wts elements in, so a kernel stepping
// through the weights one by one would pick up a NaN. Done properly the cell gets 3.0 * 2.0 twice,
// which is 12.0.
TEST(Remap, FirstOrderUsesOnlyTheFirstWeight) {
    const std::vector<double> src = {3.0};
    for (std::int32_t num_wts : {3, 4}) {
        std::vector<double> wts(static_cast<std::size_t>(num_wts), nan);
        wts[0] = 2.0;
        std::vector<double> dest(1);
        remap_all(dest, make_links(num_wts, {{0, 0, wts}, {0, 0, wts}}), src);
        EXPECT_EQ(dest[0], 12.0) << num_wts << " weights";
    }
}

// One destination cell computed by a few links. The source and gradient vectors run parallel, one
// entry per source cell, and grad_3 stays empty for the cases with 3 weights.
struct second_order_case {
    const char* label;
    std::int32_t num_wts;
    std::vector<link> links;
    std::vector<double> src, grad_1, grad_2, grad_3;
    double expected; // from the bracketing, each product rounded
    double other;    // what a fused multiply-add or another bracketing gives instead
};

// The bracketing under test is ((cell + src * w0) + grad_1 * w1) + grad_2 * w2, with grad_3 * w3
// added last for 4 weights. In the first case link 0 leaves 1; link 1 then adds 1e16, giving 1e16,
// adds 1, which is lost, and adds -1e16, giving 0.
TEST(Remap, SecondOrderAddsEachTermInTurnOntoTheRunningValue) {
    const std::vector<second_order_case> cases = {
        {"3 weights: ((1e16 + 1) + 1) - 1e16 = 0; the terms of a link summed first give 1",
         3,
         {{0, 0, {1.0, 0.0, 0.0}}, {0, 1, {1.0, 1.0, 1.0}}},
         {1.0, 1.0e16},
         {0.0, 1.0},
         {0.0, -1.0e16},
         {},
         0.0,
         1.0 + ((1.0e16 + 1.0) + -1.0e16)},
        {"3 weights: the source product rounded before the previous link's value is added",
         3,
         {{0, 0, {1.0, 0.0, 0.0}}, {0, 1, {x, 0.0, 0.0}}},
         {-1.0, x},
         {0.0, 0.0},
         {0.0, 0.0},
         {},
         two_to_minus_29,
         std::fma(x, x, -1.0)},
        {"3 weights: the first gradient's product rounded",
         3,
         {{0, 0, {1.0, x, 0.0}}},
         {-1.0},
         {x},
         {0.0},
         {},
         two_to_minus_29,
         std::fma(x, x, -1.0)},
        {"3 weights: the second gradient's product rounded",
         3,
         {{0, 0, {1.0, 0.0, x}}},
         {-1.0},
         {0.0},
         {x},
         {},
         two_to_minus_29,
         std::fma(x, x, -1.0)},
        {"4 weights: (((1e16 + 1) + 1) + 1) - 1e16 = 0; the gradient terms summed first give 2",
         4,
         {{0, 0, {1.0, 0.0, 0.0, 0.0}}, {0, 1, {1.0, 1.0, 1.0, 1.0}}},
         {1.0, 1.0e16},
         {0.0, 1.0},
         {0.0, 1.0},
         {0.0, -1.0e16},
         0.0,
         (1.0e16 + 1.0) + ((1.0 + 1.0) + -1.0e16)},
        {"4 weights: the third gradient's product rounded",
         4,
         {{0, 0, {1.0, 0.0, 0.0, x}}},
         {-1.0},
         {0.0},
         {0.0},
         {x},
         two_to_minus_29,
         std::fma(x, x, -1.0)},
    };
    for (const second_order_case& c : cases) {
        // A case whose two results coincide could not tell the bracketings apart, so the test ends
        // here instead of passing without meaning.
        ASSERT_NE(c.expected, c.other) << c.label;
        // A single dirty cell is NaN, so the result also depends on the kernel clearing it first.
        std::vector<double> dest = dirty_destination(1);
        remap_all(dest, make_links(c.num_wts, c.links), c.src, c.grad_1, c.grad_2, c.grad_3);
        EXPECT_EQ(dest[0], c.expected) << c.label;
    }
}

// The terms carry a third gradient of NaN, which would spoil the sum if it were used. The rest
// gives 2 + 30 + 500 = 532.
TEST(Remap, SecondOrderWithThreeWeightsIgnoresAThirdGradient) {
    const std::vector<double> src = {1.0}, grad_1 = {10.0}, grad_2 = {100.0}, grad_3 = {nan};
    std::vector<double> dest(1);
    remap_all(dest, make_links(3, {{0, 0, {2.0, 3.0, 5.0}}}), src, grad_1, grad_2, grad_3);
    EXPECT_EQ(dest[0], ((1.0 * 2.0 + 0.0) + 10.0 * 3.0) + 100.0 * 5.0);
}

TEST(Remap, SecondOrderWithoutAFormulaForTheWeightCountLeavesAllZero) {
    const std::vector<double> src = {1.0, 2.0}, grad = {3.0, 4.0};
    // Second order has formulas for 3 and 4 weights. With other counts the cells are still cleared
    // but nothing is added, and since the sources and weights are nonzero, a stray term would
    // show.
    for (std::int32_t num_wts : {1, 2, 5}) {
        const std::vector<double> wts(static_cast<std::size_t>(num_wts), 1.0);
        std::vector<double> dest = dirty_destination(2);
        // All three gradients are supplied, so the zeros cannot be put down to a missing one.
        remap_all(dest, make_links(num_wts, {{0, 0, wts}, {1, 1, wts}}), src, grad, grad, grad);
        expect_all_positive_zero(dest, "second order without a formula");
    }
}

TEST(Remap, SecondOrderStopsWhenTheTermsLackAGradientItUses) {
    const std::vector<double> src = {1.0}, grad = {1.0};
    std::vector<double> dest(1);
    const remap_links four = make_links(4, {{0, 0, {1.0, 1.0, 1.0, 1.0}}});
    // Two gradients are enough for 3 weights but not for 4, whose last term needs grad_3.
    EXPECT_THROW(remap_all(dest, four, src, grad, grad), Stop);
    const remap_links three = make_links(3, {{0, 0, {1.0, 1.0, 1.0}}});
    // The empty braces stand for grad_2, which the formula for 3 weights uses.
    EXPECT_THROW(remap_all(dest, three, src, grad, {}), Stop);
}

} // namespace
} // namespace korva
