#include "import_normalization.hpp"

#include "allocate.hpp"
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
    const double deviation = value != 0.0 ? std::abs(sum - value) / std::abs(value)
                             : sum == 0.0 ? 0.0
                                          : infinite;
    return std::isnan(deviation) ? infinite : deviation;
}

// The row sum normalisation n makes of destination cell c.
double expected_sum(std::int32_t n, const stored_grid& destination, std::size_t c) {
    switch (n) {
    case norm_destarea:
        return destination.frac[c];
    case norm_none:
        return destination.frac[c] * destination.area[c];
    default:
        return 1.0;
    }
}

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

} // namespace

row_sums sum_rows(const stored_weights& map) {
    row_sums sums;
    const auto cells = static_cast<std::size_t>(map.destination.size);
    allocate(sums.sum, cells, "the row sums");
    allocate(sums.reached, cells, "the reached destination cells");
    const auto num_wts = static_cast<std::size_t>(map.num_wts);
    for (std::size_t n = 0; n < map.num_links(); ++n) {
        const auto c = static_cast<std::size_t>(map.dst_address[n] - 1);
        sums.sum[c] += map.weights[n * num_wts];
        sums.reached[c] = 1;
    }
    for (const std::uint8_t reached : sums.reached) {
        sums.cells_reached += reached;
    }
    return sums;
}

std::array<normalization_fit, 3> fit_normalizations(const row_sums& sums,
                                                    const stored_grid& destination) {
    std::array<normalization_fit, 3> fits{
        {{norm_fracarea, 0, 0.0}, {norm_destarea, 0, 0.0}, {norm_none, 0, 0.0}}};
    for (normalization_fit& fit : fits) {
        for (std::size_t c = 0; c < sums.sum.size(); ++c) {
            if (sums.reached[c] == 0) {
                continue;
            }
            const double deviation =
                relative_deviation(sums.sum[c], expected_sum(fit.normalization, destination, c));
            fit.cells_agreeing += deviation <= row_sum_tolerance ? 1 : 0;
            fit.largest_deviation = std::max(fit.largest_deviation, deviation);
        }
    }
    return fits;
}

std::int32_t choose_normalization(const std::array<normalization_fit, 3>& fits,
                                  std::size_t cells_reached, std::optional<std::int32_t> option,
                                  bool force, const convention_names& names,
                                  const std::string& path, std::ostream& out) {
    write_evidence(fits, cells_reached, names, out);
    // Without a reached cell every normalisation agrees, and none is shown.
    const normalization_fit* best = nullptr;
    for (const normalization_fit& fit : fits) {
        if (cells_reached > 0 && all_agree(fit, cells_reached) &&
            (best == nullptr || fit.largest_deviation < best->largest_deviation)) {
            best = &fit;
        }
    }
    const std::string choices = "none, destarea or fracarea";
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
    if (!option) {
        print_line(out, "Normalisation: ", name_of(best->normalization),
                   ", inferred from the row sums");
        return best->normalization;
    }
    const normalization_fit& given =
        *std::find_if(fits.begin(), fits.end(),
                      [&](const normalization_fit& fit) { return fit.normalization == *option; });
    if (best == nullptr || all_agree(given, cells_reached)) {
        print_line(out, "Normalisation: ", name_of(*option), ", from --normalization",
                   best != nullptr     ? ", which the row sums agree with"
                   : cells_reached > 0 ? "; the row sums do not all agree with one normalisation"
                                       : "; no link reaches a destination cell");
        return *option;
    }
    if (!force) {
        throw Stop("--normalization " + name_of(*option) + " contradicts the row sums of the " +
                   "weights file " + path + ", which agree with " + name_of(best->normalization) +
                   ": leave --normalization out, or add --force to use it");
    }
    print_line(out, "Normalisation: ", name_of(*option),
               ", from --normalization with --force, where the row sums agree with ",
               name_of(best->normalization));
    return *option;
}

} // namespace korva
