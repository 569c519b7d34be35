#pragma once

#include "stored_weights.hpp"
#include "weights_conventions.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace korva {

// The evidence of a map's normalisation: the row sums of its first weights. A conservative
// map makes the row sum of a destination cell that links reach its fraction under destarea,
// 1 under fracarea, and its fraction times its area under none. A row sum agrees with a
// normalisation when it lies within row_sum_tolerance of that value, relative to it (a value
// of 0 only agrees with a sum of 0).
inline constexpr double row_sum_tolerance = 1e-6;

// The sum of the first weights of the links into each destination cell, in link order, and
// which cells links reach. The addresses must lie within the grids.
struct row_sums {
    std::vector<double> sum;           // per destination cell; 0 where no link reaches it
    std::vector<std::uint8_t> reached; // 1 where a link reaches the cell
    std::size_t cells_reached = 0;
};

row_sums sum_rows(const stored_weights& map);

// How the row sums of the reached cells agree with one normalisation.
struct normalization_fit {
    std::int32_t normalization = 0;
    std::size_t cells_agreeing = 0;
    double largest_deviation = 0.0; // relative; infinite for a sum that is NaN, or not 0
                                    // where the value is 0
};

// The evidence of all normalisations: the fit of fracarea, destarea and none, in this order,
// over the reached cells.
struct normalization_evidence {
    std::array<normalization_fit, 3> fits;
    std::size_t cells_reached = 0;
};

normalization_evidence fit_normalizations(const row_sums& sums, const stored_grid& destination);

// The normalisation a weights file's attribute normalization names: "none", "destarea" or
// "fracarea", ignoring letter case and blanks at either end; std::nullopt for any other text.
std::optional<std::int32_t> normalization_named_by(const std::string& attribute);

// The normalisation of an import, after the evidence is written on out; attribute is the text
// of the file's attribute normalization, option the one of --normalization.
// - Without an option, where the attribute names one: that one, where all reached cells agree
//   with it (also where others agree too) or no link reaches a cell; where they do not, the
//   import stops, saying what the file says, what the row sums show and how to choose.
// - Without either: the normalisation all reached cells agree with, the one of least largest
//   deviation where several do (the first in the order above on a tie); the import stops when
//   none does, or when no link reaches a destination cell.
// - With an option: the option, but where the cells all agree with other normalisations and
//   not with it, only with force.
// names and path name the destination variables and the file in messages.
std::int32_t choose_normalization(const normalization_evidence& evidence,
                                  const std::optional<std::string>& attribute,
                                  std::optional<std::int32_t> option, bool force,
                                  const convention_names& names, const std::string& path,
                                  std::ostream& out);

// Writes what a destination cell that valid source cells cover only in part gets from
// korva_use, for a map of method normalised as normalization: the mean over its valid part
// where the row sums agree with the normalisation, else that mean times what the row sums
// carry beyond it; a map that is not conservative is not normalised. Nothing without a reached
// cell.
void write_partly_covered(std::int32_t method, std::int32_t normalization,
                          const normalization_evidence& evidence, const convention_names& names,
                          std::ostream& out);

} // namespace korva
