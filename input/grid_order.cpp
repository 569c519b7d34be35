/*
 * Finds out how the latitudes and longitudes that come with data lie against the source grid of a
 * weights file: whether the rows run the other way, and by how many columns the data is shifted.
 * The grid's centres are converted from radians to degrees, and lines are matched within a quarter
 * of the grid's smallest step. rows_reversed and column_shift give the answer or stop when no
 * arrangement fits. The remaining functions word such an answer for the user or stop with it,
 * without comparing the coordinates again.
 */
#include "grid_order.hpp"

#include "degree_conversion.hpp"
#include "stop.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>

namespace korva {

namespace {

constexpr std::array<std::string_view, 6> degrees_north{
    "degrees_north", "degree_north", "degree_N", "degrees_N", "degreeN", "degreesN"};
constexpr std::array<std::string_view, 6> degrees_east{"degrees_east", "degree_east", "degree_E",
                                                       "degrees_E",    "degreeE",     "degreesE"};

// An exact comparison, letter case included, so a units text with a trailing blank does not match.
bool is_one_of(std::span<const std::string_view> spellings, std::string_view units) {
    return std::find(spellings.begin(), spellings.end(), units) != spellings.end();
}

// The first extent is the number of columns; cells of a row follow one another in memory, so row j
// begins at cell j * grid_columns.
std::size_t grid_columns(const grid_description& source) {
    return source.dims.empty() ? 0 : static_cast<std::size_t>(source.dims[0]);
}

// A grid with fewer than two extents counts as one row, which compared then turns down.
std::size_t grid_rows(const grid_description& source) {
    return source.dims.size() >= 2 ? static_cast<std::size_t>(source.dims[1]) : 1;
}

// Longitudes a and b in degrees apart on the circle, from 0 to 180; NaN when either is not
// finite.
double degrees_apart(double a, double b) {
    // 359 and 2 differ by 357, the other way round by 3, and 3 is returned; 350 and -10 differ by
    // a full turn and give 0.
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// values must not be empty, as its first and last elements are read.
std::string range(std::span<const double> values) {
    std::ostringstream text;
    text << values.front() << " to " << values.back();
    return text.str();
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// The latitudes of the rows of the grid in degrees, those of each row's first cell, and a
// quarter of the smallest step between them.
struct grid_lines {
    std::vector<double> degrees;
    double tolerance = 0.0;
};

grid_lines row_latitudes(const grid_description& source) {
    const std::size_t nlon = grid_columns(source);
    grid_lines rows;
    rows.degrees.resize(grid_rows(source));
    // Stays infinite for a single row, and so does the tolerance, which would let any latitude
    // agree; compared asks for at least two lines before the tolerance is used.
    double smallest_step = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < rows.degrees.size(); ++j) {
        rows.degrees[j] = radians_to_degrees(source.center_lat[j * nlon]);
        if (j > 0) {
            smallest_step =
                std::min(smallest_step, std::abs(rows.degrees[j] - rows.degrees[j - 1]));
        }
    }
    // Rows 2 degrees apart give 0.5, so the ranges around neighbouring rows do not overlap, while
    // rounding in the file or the data is still accepted.
    rows.tolerance = smallest_step / 4;
    return rows;
}

// The longitudes of the grid's columns in degrees, those of the first row's cells, and a
// quarter of the smallest step between neighbouring columns on the circle.
grid_lines column_longitudes(const grid_description& source) {
    grid_lines columns;
    columns.degrees.resize(grid_columns(source));
    double smallest_step = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < columns.degrees.size(); ++i) {
        columns.degrees[i] = radians_to_degrees(source.center_lon[i]);
        if (i > 0) {
            // Measured on the circle, so that neighbours at 359 and 1 are 2 apart, not 358, which
            // matters when they are the only step.
            smallest_step =
                std::min(smallest_step, degrees_apart(columns.degrees[i], columns.degrees[i - 1]));
        }
    }
    columns.tolerance = smallest_step / 4;
    return columns;
}

// Whether every cell of the grid lies at the longitude of its column in the first row.
bool has_regular_columns(const grid_description& source, const grid_lines& columns) {
    if (source.rank != 2) {
        return false;
    }
    const std::size_t nlon = columns.degrees.size();
    // The first row is skipped because columns was made from it; c % nlon is the column of cell c.
    for (std::size_t c = nlon; c < static_cast<std::size_t>(source.size); ++c) {
        // Written as a negated <= so that a NaN longitude fails the test; a plain > would let it
        // pass.
        if (!(degrees_apart(radians_to_degrees(source.center_lon[c]), columns.degrees[c % nlon]) <=
              columns.tolerance)) {
            return false;
        }
    }
    return true;
}

// Whether the latitudes agree with the rows, in their order or reversed.
bool rows_agree(std::span<const double> lat, const grid_lines& rows, bool reversed) {
    const std::size_t n = rows.degrees.size();
    for (std::size_t j = 0; j < n; ++j) {
        // With three rows and reversed set, values 2, 1 and 0 are held against rows 0, 1 and 2.
        // lat must have as many values as there are rows, which compared has made sure of.
        const double value = lat[reversed ? n - 1 - j : j];
        if (!(std::abs(value - rows.degrees[j]) <= rows.tolerance)) {
            return false;
        }
    }
    return true;
}

// Whether data column m is grid column (m + shift) mod n for every m.
bool columns_agree(std::span<const double> lon, const grid_lines& columns, std::size_t shift) {
    const std::size_t n = columns.degrees.size();
    for (std::size_t m = 0; m < n; ++m) {
        // Data at 90, 180, 270 and 0 on a grid at 0, 90, 180 and 270 has the shift 1: its column 3
        // is grid column (3 + 1) mod 4 = 0.
        if (!(degrees_apart(lon[m], columns.degrees[(m + shift) % n]) <= columns.tolerance)) {
            return false;
        }
    }
    return true;
}

// The shift of the data's columns against the grid's: the first at which they agree, trying
// only the columns where the data's first longitude lies.
std::optional<std::size_t> first_agreeing_shift(std::span<const double> lon,
                                                const grid_lines& columns) {
    for (std::size_t shift = 0; shift < columns.degrees.size(); ++shift) {
        // The first longitude alone rules out most shifts cheaply before all columns are compared.
        // As shift 0 is tried first, data that already fits is reported as unshifted.
        if (degrees_apart(lon[0], columns.degrees[shift]) <= columns.tolerance &&
            columns_agree(lon, columns, shift)) {
            return shift;
        }
    }
    return std::nullopt;
}

std::string on_no_grid(std::string_view what) {
    return std::string(what) + " is not on the source grid of the weights file";
}

std::string latitudes_of(const coordinate& lat, std::string_view what) {
    return "The latitudes " + lat.name + " of " + std::string(what) + " run from " +
           range(lat.values);
}

std::string longitudes_of(const coordinate& lon, std::string_view what) {
    return "The longitudes " + lon.name + " of " + std::string(what);
}

// One line has neither an order nor a step to compare by, and a different count cannot be matched
// line by line. The callers then report no reversal and no shift instead of stopping.
bool compared(const coordinate& c, std::size_t lines) {
    return lines >= 2 && c.values.size() == lines;
}

} // namespace

bool is_degrees_north(std::string_view units) {
    return is_one_of(degrees_north, units);
}

bool is_degrees_east(std::string_view units) {
    return is_one_of(degrees_east, units);
}

// reversed_first is the order tried first, and it settles the answer where both fit, as for rows
// at 10, 0 and 10 degrees. It has no say when the latitudes cannot be compared: the result is
// false then.
bool rows_reversed(const coordinate& lat, const grid_description& source, std::string_view what,
                   bool reversed_first) {
    if (!compared(lat, grid_rows(source))) {
        return false;
    }
    const grid_lines rows = row_latitudes(source);
    if (rows_agree(lat.values, rows, reversed_first)) {
        return reversed_first;
    }
    if (rows_agree(lat.values, rows, !reversed_first)) {
        return !reversed_first;
    }
    throw Stop(latitudes_of(lat, what) + ", the rows of the source grid from " +
               range(rows.degrees) + ": they agree in neither order, " + on_no_grid(what));
}

std::size_t column_shift(const coordinate& lon, const grid_description& source,
                         std::string_view what) {
    if (!compared(lon, grid_columns(source))) {
        return 0;
    }
    const grid_lines columns = column_longitudes(source);
    // Where a column's longitude changes from row to row, the first row does not stand for the
    // grid, so no shift can be judged and 0 is returned.
    if (!has_regular_columns(source, columns)) {
        return 0;
    }
    const std::optional<std::size_t> shift = first_agreeing_shift(lon.values, columns);
    if (!shift) {
        throw Stop(longitudes_of(lon, what) + " run from " + range(lon.values) +
                   ", the columns of the source grid from " + range(columns.degrees) +
                   ": they agree neither as they are nor shifted, " + on_no_grid(what));
    }
    return *shift;
}

std::string rows_against_the_grid(const coordinate& lat, std::string_view what,
                                  const grid_description& source) {
    return latitudes_of(lat, what) + ", the rows of the source grid from " +
           range(row_latitudes(source).degrees);
}

// shift is only printed, not checked: it should be the result of column_shift for the same lon and
// source.
std::string columns_against_the_grid(const coordinate& lon, std::string_view what,
                                     std::size_t shift, const grid_description& source) {
    return longitudes_of(lon, what) + " start at " + number(lon.values.front()) +
           ", the columns of the source grid at " +
           number(column_longitudes(source).degrees.front()) + ": the same columns shifted by " +
           std::to_string(shift);
}

// Throws in either case and does not look at the order itself, so the caller must have found that
// the rows, with invertlat as set, end up opposite to the grid's. invertlat only picks which
// setting the message recommends.
void stop_rows_in_the_other_order(const coordinate& lat, std::string_view what, bool invertlat,
                                  const grid_description& source) {
    if (!invertlat) {
        throw Stop(rows_against_the_grid(lat, what, source) +
                   ": set invertlat = .true. to reverse them");
    }
    throw Stop(latitudes_of(lat, what) +
               " like the rows of the source grid, but invertlat = .true. reverses them: set "
               "invertlat = .false.");
}

// Throws whatever shift is, even 0, so it is for the caller to test the shift first.
void stop_shifted_columns(const coordinate& lon, std::string_view what, std::size_t shift,
                          const grid_description& source) {
    throw Stop(columns_against_the_grid(lon, what, shift, source) + "; " + std::string(what) +
               " must start at the grid's first longitude, " +
               number(column_longitudes(source).degrees.front()));
}

} // namespace korva
