// The kernel shared out between threads: the links arranged by destination cell, and every
// share of the destination cells computed on its own. Expected values come from applying the
// links one after the other in link order, as the remap is defined, written out here.

#include "interleaved_terms.hpp"
#include "link_runs.hpp"
#include "output_checks.hpp"
#include "remap.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace korva {
namespace {

using testing::bits;

// Every link comes from source cell 0 with weights of 1.0, so only the destinations shape the
// arrangement and a reached cell sums src[0] once per link.
remap_links links_to(const std::vector<std::int32_t>& destination, std::int32_t num_wts = 1) {
    remap_links links;
    links.num_wts = num_wts;
    links.num_links = static_cast<std::int32_t>(destination.size());
    links.destination = destination;
    links.source.assign(destination.size(), 0);
    links.weights.assign(destination.size() * static_cast<std::size_t>(num_wts), 1.0);
    return links;
}

// Grouped means that the links of a cell are adjacent; the cells themselves may come in any order,
// here 2, 0, 1.
TEST(ArrangeLinks, LinksGroupedByDestinationKeepTheirOrder) {
    const link_runs runs = arrange_links(links_to({2, 2, 0, 1, 1, 1}), 5);
    EXPECT_EQ(runs.destination, (std::vector<std::int32_t>{2, 0, 1}));
    // Run r covers positions first[r] up to but not including first[r + 1], so three runs need
    // four entries: cell 2 has links 0 and 1, cell 0 link 2, cell 1 links 3 to 5.
    EXPECT_EQ(runs.first, (std::vector<std::int32_t>{0, 2, 3, 6}));
    // An empty order means that positions in the runs are link numbers themselves, with no index
    // in between.
    EXPECT_TRUE(runs.order.empty());
    EXPECT_EQ(runs.unreached, (std::vector<std::int32_t>{3, 4}));
}

TEST(ArrangeLinks, OtherLinksGetAStableIndexByDestination) {
    // Cell 1 has links 0 and 2, cell 0 links 1 and 4, cell 3 link 3.
    const link_runs runs = arrange_links(links_to({1, 0, 1, 3, 0}), 4);
    EXPECT_EQ(runs.destination, (std::vector<std::int32_t>{0, 1, 3}));
    EXPECT_EQ(runs.first, (std::vector<std::int32_t>{0, 2, 4, 5}));
    // Positions 0 and 1 belong to cell 0 and name links 1 and 4, positions 2 and 3 to cell 1 with
    // links 0 and 2. Within a cell the link numbers rise; any other order would change how the sum
    // rounds.
    EXPECT_EQ(runs.order, (std::vector<std::int32_t>{1, 4, 0, 2, 3}));
    EXPECT_EQ(runs.unreached, (std::vector<std::int32_t>{2}));
}

TEST(ArrangeLinks, NoLinksLeaveEveryCellUnreached) {
    const link_runs runs = arrange_links(links_to({}), 3);
    EXPECT_TRUE(runs.destination.empty());
    // The closing bound is there even without runs, so first has one entry more than destination
    // here too.
    EXPECT_EQ(runs.first, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(runs.unreached, (std::vector<std::int32_t>{0, 1, 2}));
}

// The reference computation and the share check below size their vectors with these constants, so
// maps and source arrays passed to them must keep to the same sizes.
constexpr std::size_t source_cells = 40;
constexpr std::size_t destination_cells = 31;

// Values whose sums depend on the order of the additions: large, small and of both signs.
double order_sensitive(std::mt19937& random) {
    static const double values[] = {1.0e16, -1.0e16, 1.0, 3.0, 0.1, -2.5, 1.0e-3, 7.0e15, -0.0};
    return values[random() % std::size(values)];
}

std::vector<double> order_sensitive_values(std::mt19937& random, std::size_t n) {
    std::vector<double> v(n);
    for (double& x : v) {
        x = order_sensitive(random);
    }
    return v;
}

// The first two keep the links of a cell adjacent, with the cells ascending or in random order;
// scattered mixes single links, so that a cell's links usually lie apart and the arrangement needs
// its index.
enum class link_order { grouped_sorted, grouped_shuffled, scattered };

// A map of random links onto destination_cells cells, some of which no link reaches, in the
// given order.
remap_links random_map(std::mt19937& random, std::int32_t num_wts, link_order order) {
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs; // (destination, source)
    for (std::int32_t d = 0; d < static_cast<std::int32_t>(destination_cells); ++d) {
        // A count of 0 leaves the cell unreached, which the kernels must still set to +0.0. The
        // same source may be drawn more than once for a cell.
        const std::size_t count = random() % 7; // 0 to 6 links
        for (std::size_t k = 0; k < count; ++k) {
            pairs.emplace_back(d, static_cast<std::int32_t>(random() % source_cells));
        }
    }
    if (order == link_order::grouped_shuffled) {
        // Whole runs moved about, each run's links in their order.
        std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>> runs;
        for (const auto& p : pairs) {
            // The pairs are still sorted by destination here, so a change of cell marks a new run.
            // Calling front() is valid because a pair is pushed right after each new run is
            // created.
            if (runs.empty() || runs.back().front().first != p.first) {
                runs.emplace_back();
            }
            runs.back().push_back(p);
        }
        std::shuffle(runs.begin(), runs.end(), random);
        pairs.clear();
        for (const auto& run : runs) {
            pairs.insert(pairs.end(), run.begin(), run.end());
        }
    } else if (order == link_order::scattered) {
        // This also changes the order of the links within a cell, and with it the expected sum;
        // the reference follows the shuffled order.
        std::shuffle(pairs.begin(), pairs.end(), random);
    }
    remap_links links;
    links.num_wts = num_wts;
    links.num_links = static_cast<std::int32_t>(pairs.size());
    for (const auto& [d, s] : pairs) {
        links.destination.push_back(d);
        links.source.push_back(s);
        // Weights are drawn after the order is settled, so the num_wts values appended here belong
        // to the link just pushed.
        for (std::int32_t k = 0; k < num_wts; ++k) {
            links.weights.push_back(order_sensitive(random));
        }
    }
    return links;
}

// The remap as defined: every cell +0.0, then each link in link order, cell = term(cell, link).
std::vector<double> link_by_link(const remap_links& links,
                                 const std::function<double(double, std::size_t)>& term) {
    // The reference reads the links directly and never the link_runs, so a mistake in the
    // arrangement cannot slip into both sides of the comparison.
    std::vector<double> dest(destination_cells, 0.0);
    for (std::size_t n = 0; n < links.destination.size(); ++n) {
        double& cell = dest[static_cast<std::size_t>(links.destination[n])];
        // term gets the running value and returns the new one, which lets a term leave the cell as
        // it is by returning its argument.
        cell = term(cell, n);
    }
    return dest;
}

// A value no computation here gives: shows a cell that no share wrote.
const double unwritten = std::bit_cast<double>(std::uint64_t{0x7ff4000000dead00});

// Computes every share of parts on its own and checks that each cell is written by one share
// only, and that together they give exactly expected.
void expect_shares_give(const std::vector<double>& expected, unsigned parts,
                        const std::function<void(std::vector<double>&, work_share)>& compute) {
    std::vector<double> joined(destination_cells, unwritten);
    std::vector<unsigned> writers(destination_cells, 0);
    // Shares run from the last to the first, so a share that counted on an earlier one having run
    // would fail. Testing before the decrement ends the loop after part 0 without the unsigned
    // counter wrapping inside it.
    for (unsigned part = parts; part-- > 0;) {
        // Each share gets a fresh vector, so what it writes can be told apart from what the others
        // wrote.
        std::vector<double> mine(destination_cells, unwritten);
        compute(mine, work_share{part, parts});
        for (std::size_t j = 0; j < destination_cells; ++j) {
            // Bits are compared because unwritten is a NaN, which is unequal even to itself under
            // ==.
            if (bits(mine[j]) != bits(unwritten)) {
                ++writers[j];
                joined[j] = mine[j];
            }
        }
    }
    for (std::size_t j = 0; j < destination_cells; ++j) {
        // Unreached cells count as well: exactly one share has to write their +0.0. Zero writers
        // means a gap between shares, two an overlap, which would be a data race between threads.
        EXPECT_EQ(writers[j], 1u) << "cell " << j;
        EXPECT_EQ(bits(joined[j]), bits(expected[j])) << "cell " << j;
    }
}

// For each link order, weight count and number of parts, the reference applies a term written out
// here link by link, and the kernel's joined shares must match it bit for bit.
TEST(SharedRemap, EveryShareOfEveryKernelGivesTheBitsOfTheLinksAppliedInOrder) {
    std::mt19937 random(20240611);
    const std::vector<double> src = order_sensitive_values(random, source_cells);
    const std::vector<double> g1 = order_sensitive_values(random, source_cells);
    const std::vector<double> g2 = order_sensitive_values(random, source_cells);
    const std::vector<double> g3 = order_sensitive_values(random, source_cells);
    const source_terms terms = testing::interleaved_terms(src, g1, g2, g3);
    std::vector<std::uint8_t> active(source_cells), valid(source_cells);
    for (std::size_t s = 0; s < source_cells; ++s) {
        active[s] = random() % 4 != 0 ? 1 : 0;
        // valid is set only where active is, so a source is inactive, active and valid, or active
        // but not valid. The last kind is the skipped one, about a quarter of the sources.
        valid[s] = active[s] != 0 && random() % 3 != 0 ? 1 : 0;
    }
    const skipped_sources skip{active, valid};
    const auto skipped = [&](std::size_t s) { return active[s] != valid[s]; };

    for (const link_order order :
         {link_order::grouped_sorted, link_order::grouped_shuffled, link_order::scattered}) {
        // With the first weights kept apart, as a first-order run keeps them, and without.
        for (const auto& [num_wts, kept] :
             {std::pair{1, false}, std::pair{3, false}, std::pair{3, true}, std::pair{4, false},
              std::pair{4, true}}) {
            SCOPED_TRACE(::testing::Message() << "order " << static_cast<int>(order) << ", "
                                              << num_wts << " weights, kept " << kept);
            const remap_links links = random_map(random, num_wts, order);
            link_runs runs = arrange_links(links, destination_cells);
            if (kept) {
                // Copies out one weight per link for the first-order kernels. The results must be
                // the same with and without the copy, and with a single weight the links' own
                // array already has that form.
                keep_first_weights(runs, links);
                EXPECT_EQ(runs.first_weights.size(), links.source.size());
            }
            const auto K = static_cast<std::size_t>(num_wts);
            const auto s_of = [&](std::size_t n) {
                return static_cast<std::size_t>(links.source[n]);
            };
            const auto w = [&](std::size_t n, std::size_t k) { return links.weights[n * K + k]; };
            const auto first_order = [&](double d, std::size_t n) {
                // The product is formed first and the running value added to it; swapping the two
                // operands of that addition does not change the result, but regrouping would.
                return src[s_of(n)] * w(n, 0) + d;
            };
            // Meant for 3 or 4 weights. With one weight w(n, 1) would read the next link's weight,
            // or past the end for the last link, so the loop below leaves before using it.
            const auto second_order = [&](double d, std::size_t n) {
                const std::size_t s = s_of(n);
                d = ((src[s] * w(n, 0) + d) + g1[s] * w(n, 1)) + g2[s] * w(n, 2);
                return K == 4 ? d + g3[s] * w(n, 3) : d;
            };
            const auto masked = [&](double d, std::size_t n) {
                // An invalid source still adds a product of zero instead of being passed over, in
                // contrast to the skipping terms.
                return (valid[s_of(n)] != 0 ? w(n, 0) : 0.0 * w(n, 0)) + d;
            };
            const auto skipping = [&](const auto& term) {
                // term is copied because the parameter is gone once skipping returns; the other
                // captures refer to locals of the test that outlive the returned function.
                return [&, term](double d, std::size_t n) {
                    return skipped(s_of(n)) ? d : term(d, n);
                };
            };
            std::vector<std::uint8_t> touched(destination_cells, 0);
            for (std::size_t n = 0; n < links.destination.size(); ++n) {
                // A cell's flag becomes 1 as soon as one of its links comes from a skipped source;
                // unreached cells stay 0.
                touched[static_cast<std::size_t>(links.destination[n])] |= skipped(s_of(n)) ? 1 : 0;
            }

            // One part is the undivided computation, the baseline for the cuts into up to six.
            for (unsigned parts = 1; parts <= 6; ++parts) {
                SCOPED_TRACE(::testing::Message() << parts << " parts");
                expect_shares_give(link_by_link(links, first_order), parts,
                                   [&](std::vector<double>& dest, work_share share) {
                                       // The empty braces mean that no source is skipped, so the
                                       // plain term is the reference; the next call passes skip
                                       // and is held against the skipping term.
                                       remap(dest, links, runs, src, {}, share);
                                   });
                expect_shares_give(link_by_link(links, skipping(first_order)), parts,
                                   [&](std::vector<double>& dest, work_share share) {
                                       remap(dest, links, runs, src, skip, share);
                                   });
                expect_shares_give(link_by_link(links, masked), parts,
                                   [&](std::vector<double>& dest, work_share share) {
                                       remap_mask(dest, links, runs, valid, share);
                                   });
                // Starts at 2, a value no flag takes, so a cell that no share sets would show.
                // Unlike the destination it is one vector for all the shares, and it is compared
                // once they have all run.
                std::vector<std::uint8_t> shared_touched(destination_cells, 2);
                // The coverage follows the same masked term as remap_mask, so a skipped source
                // counts as zero here rather than being left out.
                expect_shares_give(link_by_link(links, masked), parts,
                                   [&](std::vector<double>& dest, work_share share) {
                                       remap_level_coverage(dest, shared_touched, links, runs, skip,
                                                            share);
                                   });
                EXPECT_EQ(shared_touched, touched);
                // Second order has no formula for one weight; the first-order checks above still
                // run for each number of parts.
                if (num_wts == 1) {
                    continue;
                }
                expect_shares_give(link_by_link(links, second_order), parts,
                                   [&](std::vector<double>& dest, work_share share) {
                                       // The terms hold three gradients even for maps of 3
                                       // weights, where the reference leaves g3 out.
                                       remap(dest, links, runs, terms, {}, share);
                                   });
                expect_shares_give(link_by_link(links, skipping(second_order)), parts,
                                   [&](std::vector<double>& dest, work_share share) {
                                       remap(dest, links, runs, terms, skip, share);
                                   });
            }
        }
    }
}

// The 1000 links cut in four make 250 each, exactly 25 runs of 10, so the bounds of the shares
// fall between cells.
TEST(SharedRemap, SharesHoldAboutEqualNumbersOfLinks) {
    // 100 cells of 10 links each: in 4 shares, each share holds 25 whole runs.
    std::vector<std::int32_t> destination;
    for (std::int32_t d = 0; d < 100; ++d) {
        destination.insert(destination.end(), 10, d);
    }
    const remap_links links = links_to(destination);
    const link_runs runs = arrange_links(links, 100);
    const std::vector<double> src = {1.0};
    for (unsigned part = 0; part < 4; ++part) {
        // With -1.0 beforehand, a cell outside the share that was cleared or added to would show,
        // while a cell of the share sums ten products of 1.0 to 10.0.
        std::vector<double> dest(100, -1.0);
        remap(dest, links, runs, src, {}, work_share{part, 4});
        for (std::size_t d = 0; d < 100; ++d) {
            // Shares are consecutive blocks of cells: 0 to 24 belong to share 0, and cell 60 to
            // share 2, as 60 / 25 = 2.
            const bool mine = d / 25 == part;
            EXPECT_EQ(dest[d], mine ? 10.0 : -1.0) << "share " << part << ", cell " << d;
        }
    }
}

} // namespace
} // namespace korva
