/*
 * Works out which normalisation the weights of an imported map carry, by comparing the sum of the
 * first weights of each reached destination cell with the value that each of three normalisations
 * would give. sum_rows makes the sums and fit_normalizations rates the three against them. That
 * evidence feeds choose_normalization, which weighs it against the file's attribute and the
 * option, and write_partly_covered, which words the consequence for the user. A contradiction that
 * the options do not settle ends in a thrown Stop. Link addresses must be checked before sum_rows,
 * which indexes with them directly.
 */
#include "import_normalization.hpp"

#include "allocate.hpp"
#include "import_method.hpp"
#include "import_summary.hpp"
#include "message.hpp"
#include "stop.hpp"
#include "weights_attributes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korva {

namespace {

std::string name_of(std::int32_t normalization) {
    return std::string(text_of(normalization_values, normalization));
}

// |sum - value| relative to value; where value is 0, 0 for a sum of 0 and infinite otherwise.
// A NaN on either side is infinitely far.
double relative_deviation(double sum, double value) {
    constexpr double infinite = std::numeric_limits<double>::infinity();
    // A sum of 0.5000001 against 0.5 gives 2e-7, which is within row_sum_tolerance. The value 0 is
    // split off because the division would have no meaning there.
    const double deviation = value != 0.0 ? std::abs(sum - value) / std::abs(value)
                             : sum == 0.0 ? 0.0
                                          : infinite;
    // fit_normalizations takes the maximum of these with std::max, which would pass over a NaN as
    // its second argument; as infinity, a NaN sum shows up in the largest deviation.
    return std::isnan(deviation) ? infinite : deviation;
}

// The row sum normalisation n makes of destination cell c.
double expected_sum(std::int32_t n, const stored_grid& destination, std::size_t c) {
    switch (n) {
    case norm_destarea:
        return destination.frac[c];
    case norm_none:
        return destination.frac[c] * destination.area[c];
    // norm_fracarea comes here: its row sum is 1 whatever the cell's fraction and area.
    default:
        return 1.0;
    }
}

// The value of expected_sum, spelt with the file convention's variable names for messages. The two
// switches must stay in step, or the printed evidence describes another comparison than the one
// made.
std::string expected_text(std::int32_t n, const convention_names& names) {
    switch (n) {
    case norm_destarea:
        return names.dst.frac;
    case norm_none:
        return std::string(names.dst.frac) + " * " + names.dst.area;
    default:
        return "1";
    }
}

// With no reached cell this is true for every fit (0 == 0), so callers have to deal with
// cells_reached == 0 themselves before they read it as agreement.
bool all_agree(const normalization_fit& fit, std::size_t cells_reached) {
    return fit.cells_agreeing == cells_reached;
}

void write_evidence(const std::array<normalization_fit, 3>& fits, std::size_t cells_reached,
                    const convention_names& names, std::ostream& out) {
    print_line(out, "Row sums of the first weights on the ", cells_reached,
               " destination cells that links reach, agreeing within ",
               number_text(row_sum_tolerance), " relative:");
    for (const normalization_fit& fit : fits) {
        print_line(out, "  ", name_of(fit.normalization), " (row sum ",
                   expected_text(fit.normalization, names), "): ", fit.cells_agreeing, " of ",
                   cells_reached, " cells agree, largest deviation ",
                   number_text(fit.largest_deviation));
    }
}

// n must be one of the normalisations in evidence.fits, as the iterator found is dereferenced
// without a comparison with end(). The reference points into evidence and lives only as long as it
// does.
const normalization_fit& fit_of(const normalization_evidence& evidence, std::int32_t n) {
    return *std::find_if(evidence.fits.begin(), evidence.fits.end(),
                         [&](const normalization_fit& fit) { return fit.normalization == n; });
}

// The normalisation all reached cells agree with, the one of least largest deviation where
// several do (the first in the order of the fits on a tie); none without a reached cell, where
// every normalisation agrees.
const normalization_fit* closest_agreeing(const normalization_evidence& evidence) {
    const normalization_fit* best = nullptr;
    for (const normalization_fit& fit : evidence.fits) {
        // The strict < keeps the earlier fit on a tie. Where all reached cells have the fraction
        // 1, fracarea and destarea both expect 1 and deviate equally, so fracarea, the first in
        // fits, is taken.
        if (evidence.cells_reached > 0 && all_agree(fit, evidence.cells_reached) &&
            (best == nullptr || fit.largest_deviation < best->largest_deviation)) {
            best = &fit;
        }
    }
    return best;
}

// The normalisation the file states, kept where the row sums agree with it (or no link
// reaches a cell, so that they show nothing); where they do not, the import stops and says how
// to choose.
std::int32_t keep_stated(const normalization_evidence& evidence, std::int32_t stated,
                         const std::string& from_file, const std::string& path, std::ostream& out) {
    const std::size_t cells_reached = evidence.cells_reached;
    if (cells_reached == 0) {
        print_line(out, "Normalisation: ", name_of(stated), ", from ", from_file,
                   "; no link reaches a destination cell");
        return stated;
    }
    const normalization_fit& fit = fit_of(evidence, stated);
    if (all_agree(fit, cells_reached)) {
        print_line(out, "Normalisation: ", name_of(stated), ", from ", from_file,
                   ", which the row sums agree with");
        return stated;
    }
    const std::string says = "The weights file " + path + " says normalization '" +
                             name_of(stated) + "', but its row sums ";
    // best cannot be the stated normalisation here, since that one has just failed all_agree.
    // Following the row sums therefore needs no --force in choose_normalization, while insisting
    // on the file's word does, and the message says so.
    if (const normalization_fit* best = closest_agreeing(evidence)) {
        throw Stop(says + "agree with " + name_of(best->normalization) + ": give --normalization " +
                   name_of(best->normalization) + " to follow the row sums, or --normalization " +
                   name_of(stated) + " --force to keep what the file says");
    }
    // No normalisation fits all cells, so choose_normalization has nothing to hold against an
    // option and takes any of the three without --force; hence the message does not ask for it.
    throw Stop(says + "agree with it on " + std::to_string(fit.cells_agreeing) + " of " +
               std::to_string(cells_reached) +
               " cells, and with no other normalisation on all: give --normalization " +
               name_of(stated) + " to keep what the file says, or another with --normalization");
}

// The row sum of normalisation n as a product of the destination's fraction and area: the
// powers of each.
struct row_sum_factors {
    int frac = 0;
    int area = 0;
};

// These powers restate expected_sum, 1 being the product with both powers 0; a change to one needs
// the same change in the other.
row_sum_factors factors_of(std::int32_t n) {
    switch (n) {
    case norm_destarea:
        return {1, 0};
    case norm_none:
        return {1, 1};
    default:
        return {0, 0};
    }
}

// What a conservative map whose row sums are those of normalisation shown gives, normalised by
// written, beside the mean over a cell's valid part: " times frac_b", " divided by area_b", ...
std::string factor_text(std::int32_t shown, std::int32_t written, const convention_names& names) {
    const row_sum_factors a = factors_of(shown);
    const row_sum_factors b = factors_of(written);
    // Dividing by the written row sum subtracts its powers. Shown none and written fracarea leave
    // 1 and 1, " times " fraction * area; shown fracarea and written destarea leave -1 and 0, "
    // divided by " the fraction.
    const int frac = a.frac - b.frac;
    const int area = a.area - b.area;
    std::string product;
    if (frac != 0) {
        product = names.dst.frac;
    }
    if (area != 0) {
        product += (product.empty() ? "" : " * ") + std::string(names.dst.area);
    }
    // One word serves the whole product because the differences between (0,0), (1,0) and (1,1)
    // never have opposite signs. shown and written must differ, else the product is empty;
    // write_partly_covered calls this only when they do.
    return (frac + area > 0 ? " times " : " divided by ") + product;
}

} // namespace

row_sums sum_rows(const stored_weights& map) {
    row_sums sums;
    const auto cells = static_cast<std::size_t>(map.destination.size);
    allocate(sums.sum, cells, "the row sums");
    allocate(sums.reached, cells, "the reached destination cells");
    const auto num_wts = static_cast<std::size_t>(map.num_wts);
    for (std::size_t n = 0; n < map.num_links(); ++n) {
        // Addresses count from 1, the vectors from 0.
        const auto c = static_cast<std::size_t>(map.dst_address[n] - 1);
        // The weights of a link lie side by side, num_wts of them, the first one leading: with
        // num_wts 3, link 2 (counted from 0) has its first weight at index 6.
        sums.sum[c] += map.weights[n * num_wts];
        // Set to 1, not counted up, so that adding the flags below counts a cell once however many
        // links reach it.
        sums.reached[c] = 1;
    }
    for (const std::uint8_t reached : sums.reached) {
        sums.cells_reached += reached;
    }
    return sums;
}

normalization_evidence fit_normalizations(const row_sums& sums, const stored_grid& destination) {
    normalization_evidence evidence{
        {{{norm_fracarea, 0, 0.0}, {norm_destarea, 0, 0.0}, {norm_none, 0, 0.0}}},
        sums.cells_reached};
    for (normalization_fit& fit : evidence.fits) {
        for (std::size_t c = 0; c < sums.sum.size(); ++c) {
            // An unreached cell has the sum 0, which says nothing of the normalisation but would
            // count against fracarea, which expects 1.
            if (sums.reached[c] == 0) {
                continue;
            }
            // For a cell of fraction 0.5 and area 0.02 with the sum 0.5, fracarea deviates by 0.5,
            // destarea by 0 and none, which expects 0.01, by 49; only destarea counts the cell as
            // agreeing.
            const double deviation =
                relative_deviation(sums.sum[c], expected_sum(fit.normalization, destination, c));
            fit.cells_agreeing += deviation <= row_sum_tolerance ? 1 : 0;
            fit.largest_deviation = std::max(fit.largest_deviation, deviation);
        }
    }
    return evidence;
}

std::optional<std::int32_t> normalization_named_by(const std::string& attribute) {
    for (const decoded_text& value : normalization_values) {
        // Only the attribute is folded, so the words of the table must themselves be in lower case
        // to be found.
        if (folded(attribute) == value.text) {
            return value.value;
        }
    }
    return std::nullopt;
}

std::int32_t choose_normalization(const normalization_evidence& evidence,
                                  const std::optional<std::string>& attribute,
                                  std::optional<std::int32_t> option, bool force,
                                  const convention_names& names, const std::string& path,
                                  std::ostream& out) {
    const std::size_t cells_reached = evidence.cells_reached;
    // Written before any decision, so that the figures are on out even when the import stops
    // below.
    write_evidence(evidence.fits, cells_reached, names, out);
    const normalization_fit* best = closest_agreeing(evidence);
    // An absent attribute names no normalisation, as an empty one would not.
    const std::optional<std::int32_t> stated = normalization_named_by(attribute.value_or(""));
    const std::string from_file =
        attribute ? "the attribute normalization '" + *attribute + "'" : std::string();
    // From here on either an option is given or the file names no normalisation.
    if (!option && stated) {
        return keep_stated(evidence, *stated, from_file, path, out);
    }
    const std::string choices = "none, destarea or fracarea";
    // This test has to precede the next one: best is null without a reached cell too, and the user
    // would be told that the row sums disagree when there are none.
    if (cells_reached == 0 && !option) {
        throw Stop("No link of the weights file " + path +
                   " reaches a destination cell, so the row sums do not show the "
                   "normalisation: give it with --normalization " +
                   choices);
    }
    if (best == nullptr && !option) {
        throw Stop("The row sums of the weights file " + path +
                   " do not all agree with one normalisation: give it with --normalization " +
                   choices);
    }
    const std::string unknown = attribute ? "; " + from_file + " names none of the three" : "";
    if (!option) {
        // best is not null here, as both cases that leave it null without an option have stopped
        // above.
        print_line(out, "Normalisation: ", name_of(best->normalization),
                   ", inferred from the row sums", unknown);
        return best->normalization;
    }
    // Where the file says another normalisation than the option, the line says so.
    std::string not_the_file = unknown;
    if (stated) {
        // Where the file and the option say the same, the text is cleared; keeping unknown would
        // claim that the attribute names none of the three.
        not_the_file = *stated != *option ? ", not " + from_file : "";
    }
    // The option is tested by its own fit, not against best, since several normalisations can
    // agree and best is only the closest. With best null the row sums contradict nothing, so no
    // --force is needed. Past this block best is not null.
    if (best == nullptr || all_agree(fit_of(evidence, *option), cells_reached)) {
        print_line(out, "Normalisation: ", name_of(*option), ", from --normalization",
                   best != nullptr     ? ", which the row sums agree with"
                   : cells_reached > 0 ? "; the row sums do not all agree with one normalisation"
                                       : "; no link reaches a destination cell",
                   not_the_file);
        return *option;
    }
    if (!force) {
        // Without the option the import would keep what the file says.
        const std::string instead = stated && *stated != best->normalization
                                        ? "give --normalization " + name_of(best->normalization)
                                        : std::string("leave --normalization out");
        throw Stop("--normalization " + name_of(*option) + " contradicts the row sums of the " +
                   "weights file " + path + ", which agree with " + name_of(best->normalization) +
                   ": " + instead + ", or add --force to use it");
    }
    print_line(out, "Normalisation: ", name_of(*option),
               ", from --normalization with --force, where the row sums agree with ",
               name_of(best->normalization), not_the_file);
    return *option;
}

void write_partly_covered(std::int32_t method, std::int32_t normalization,
                          const normalization_evidence& evidence, const convention_names& names,
                          std::ostream& out) {
    if (evidence.cells_reached == 0) {
        return;
    }
    const std::string lead = "Partly covered destination cells get ";
    if (method != map_conservative) {
        print_line(out, lead,
                   "the weighted sum of their sources: korva_use normalises only "
                   "conservative maps");
        return;
    }
    const normalization_fit* best = closest_agreeing(evidence);
    const std::string mean = "the mean over their valid part";
    // Asks for agreement with the chosen normalisation, not for it to be best: another may be
    // closer while this one still holds within the tolerance.
    if (all_agree(fit_of(evidence, normalization), evidence.cells_reached)) {
        print_line(out, lead, mean);
    } else if (best != nullptr) {
        print_line(out, lead, mean, factor_text(best->normalization, normalization, names));
    } else {
        // No single normalisation describes the row sums, so the text refers to each cell's own
        // sum. For fracarea the divisor would be 1 and is left out.
        print_line(out, lead, mean, " times their row sum",
                   normalization == norm_fracarea
                       ? ""
                       : " divided by " + expected_text(normalization, names));
    }
}

} // namespace korva
