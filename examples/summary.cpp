/*
 * Compares a remapped variable with its input, level by level, and prints the area-weighted means,
 * their difference and the number of missing cells. summarise first reads areas and fractions from
 * the weights file, using the variable names of that file's convention, then the fields from the
 * output file. The sizes from the weights file decide how the flat field arrays are split into
 * levels, so they are checked before the loop.
 */
#include "summary.hpp"

#include "example_files.hpp"
#include "example_netcdf.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace korva::example {

// Missing values add to neither sum. With values 10, -999, 20, weights 1, 5, 3 and -999 as
// missing, the mean is 70 / 4 = 17.5. If no weight is left the result is NaN. There must be a
// weight for each value.
double weighted_mean(std::span<const double> values, double missing,
                     std::span<const double> weights) {
    double sum = 0.0;
    double weight_sum = 0.0;
    for (std::size_t k = 0; k < values.size(); ++k) {
        if (values[k] != missing) {
            sum += weights[k] * values[k];
            weight_sum += weights[k];
        }
    }
    return weight_sum != 0.0 ? sum / weight_sum : std::nan("");
}

int count_missing(std::span<const double> values, double missing) {
    return static_cast<int>(std::count(values.begin(), values.end(), missing));
}

namespace {

// A text attribute without the blanks and NUL characters that may pad it.
std::string trimmed(std::string text) {
    // The explicit length 2 keeps the NUL in the set, which would otherwise end the literal. For a
    // text of padding only, npos + 1 wraps to 0 and everything is erased.
    text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
    return text;
}

// The levels of a variable (time first), each of `cells` values.
std::vector<double> levels_of(const netcdf_file& file, const std::string& var, std::size_t cells,
                              std::size_t levels) {
    std::vector<double> values = file.get_doubles(var);
    if (values.size() != cells * levels) {
        throw std::runtime_error(var + " holds " + std::to_string(values.size()) + " values, not " +
                                 std::to_string(levels) + " levels of " + std::to_string(cells) +
                                 " cells");
    }
    return values;
}

// The items must match the format's conversions in type and number, as for printf. Text beyond 199
// characters is cut.
std::string line(const char* format, auto... items) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer, format, items...);
    return buffer;
}

} // namespace

void summarise(std::ostream& out, const std::filesystem::path& output, const std::string& var,
               const std::filesystem::path& weights) {
    const netcdf_file map = netcdf_file::open(weights);
    const convention_names& names = names_of(trimmed(map.text_att("", "conventions")));
    const std::vector<double> src_area = map.get_doubles(names.src.area);
    const std::vector<double> dst_area = map.get_doubles(names.dst.area);
    const std::vector<double> dst_frac = map.get_doubles(names.dst.frac);
    // The transform below walks dst_frac for the length of dst_area, so the two must be equally
    // long.
    if (dst_frac.size() != dst_area.size()) {
        throw std::runtime_error(weights.string() + ": " + names.dst.frac + " and " +
                                 names.dst.area + " differ in length");
    }
    std::vector<double> dst_weight(dst_area.size());
    // For a conservative map this is the covered area of the cell; for a bilinear one, the whole
    // area or 0.
    std::transform(dst_area.begin(), dst_area.end(), dst_frac.begin(), dst_weight.begin(),
                   [](double area, double frac) { return area * frac; });

    const netcdf_file file = netcdf_file::open(output);
    const std::vector<double> time = file.get_doubles("time");
    const std::vector<double> input = levels_of(file, "input", src_area.size(), time.size());
    const std::vector<double> field = levels_of(file, var, dst_area.size(), time.size());
    // Each variable is compared with its own marker, as the two may differ.
    const double input_missing = file.double_att("input", "missing_value");
    const double field_missing = file.double_att(var, "missing_value");

    out << " Summary of " << var << " in " << output.string() << ", with the areas and fractions"
        << " of " << weights.string() << "\n"
        << "   input mean: area-weighted, over the source cells that are not missing\n"
        << "   output mean: weighted by area x fraction, over the destination cells that are"
        << " not missing\n"
        << line(" %5s %9s %17s %17s %11s %14s\n", "level", "time", "input mean", "output mean",
                "difference", "missing cells");
    for (std::size_t level = 0; level < time.size(); ++level) {
        // A view into the flat array, without a copy: with 2592 source cells, level index 1 covers
        // values 2592 to 5183.
        const std::span<const double> in(input.data() + level * src_area.size(), src_area.size());
        const std::span<const double> remapped(field.data() + level * dst_area.size(),
                                               dst_area.size());
        const double input_mean = weighted_mean(in, input_missing, src_area);
        const double output_mean = weighted_mean(remapped, field_missing, dst_weight);
        out << line(" %5zu %9g %17.12f %17.12f %11.1e %7d of %zu\n", level + 1, time[level],
                    input_mean, output_mean, output_mean - input_mean,
                    count_missing(remapped, field_missing), dst_area.size());
    }
}

} // namespace korva::example
