#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>

namespace korva::example {

// The mean of the values that are not `missing`, each weighted by its weight; NaN when no
// value with a nonzero weight is left.
double weighted_mean(std::span<const double> values, double missing,
                     std::span<const double> weights);

// The number of values equal to `missing`.
int count_missing(std::span<const double> values, double missing);

// Prints, per level of the korva_use output file `output`, the area-weighted mean of its
// `input` over the source cells that are not missing, the mean of its variable `var` over the
// destination cells that are not missing, weighted by cell area times cell fraction (the part
// of the cell that a conservative map covers, 1 where a bilinear map reaches), and the number
// of missing destination cells. Areas and fractions come from the weights file `weights`, of
// either convention. For a conservative map the two means agree to round-off. Throws
// std::runtime_error when a file cannot be read or does not match the other.
void summarise(std::ostream& out, const std::filesystem::path& output, const std::string& var,
               const std::filesystem::path& weights);

} // namespace korva::example
