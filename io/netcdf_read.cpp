/*
 * Reads attributes, dimensions and variables of an open netCDF file and holds their sizes against
 * what the caller expects. The order is inquire, compare, then copy, because the library's
 * whole-variable and attribute reads take no buffer size. var_shape fetches the lengths,
 * value_count and shape_text turn them into a number and a message, and the variable readers rest
 * on these. A library failure goes through file.check, a file that does not fit throws Stop, and
 * caller arguments that contradict each other throw std::logic_error.
 */
#include "netcdf_read.hpp"

#include "stop.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace korva {

// read_var hands the data of a std::int32_t span to nc_get_var_int, which takes an int pointer.
static_assert(std::is_same_v<std::int32_t, int>, "32-bit counts are read as C int");
static_assert(largest_count == std::numeric_limits<std::int32_t>::max());

namespace {

// Stops unless variable varid holds exactly count values.
void check_value_count(const netcdf_file& file, int varid, const char* name, std::size_t count) {
    const std::vector<std::size_t> shape = var_shape(file, varid, name);
    // Only the product counts: a target of 12 accepts (12), (4, 3) and (2, 6).
    if (value_count(shape) != count) {
        throw Stop("The variable " + std::string(name) + " has the shape " + shape_text(shape) +
                   " but must hold " + std::to_string(count) + " values, as (" +
                   std::to_string(count) + ")");
    }
}

// Stops unless the dimension lengths of variable varid are exactly shape.
void check_shape(const netcdf_file& file, int varid, const char* name,
                 std::span<const std::size_t> shape) {
    const std::vector<std::size_t> found = var_shape(file, varid, name);
    // The four-iterator form compares the number of dimensions too, so (4, 3) does not match (4,
    // 3, 1).
    if (!std::equal(found.begin(), found.end(), shape.begin(), shape.end())) {
        throw Stop("The variable " + std::string(name) + " has the shape " + shape_text(found) +
                   " but must have the shape " + shape_text(shape));
    }
}

} // namespace

std::string read_text_att(const netcdf_file& file, int varid, const char* name,
                          std::string_view owner) {
    const netcdf_item attribute{"attribute", name, owner};
    nc_type type = NC_NAT;
    std::size_t length = 0;
    file.check(nc_inq_att(file.id(), varid, name, &type, &length), "read", attribute);
    if (type != NC_CHAR) {
        // The status the library gives a text read of a numeric attribute, reported before
        // any value could be copied into a buffer sized for text.
        file.check(NC_ECHAR, "read", attribute);
    }
    std::string text(length, ' ');
    file.check(nc_get_att_text(file.id(), varid, name, text.data()), "read", attribute);
    return without_trailing_blanks(std::move(text));
}

std::string without_trailing_blanks(std::string text) {
    // The explicit length 2 keeps the NUL in the set of characters to strip. For a text of nothing
    // but blanks and NULs, or an empty one, the search gives npos, and npos + 1 wraps to 0, so
    // everything is erased.
    text.erase(text.find_last_not_of(std::string_view(" \0", 2)) + 1);
    return text;
}

std::int32_t to_count(std::size_t length, std::string_view dim_name) {
    if (!fits_count(length)) {
        throw Stop("The dimension " + std::string(dim_name) + " has the length " +
                   std::to_string(length) + ", more than the largest count " +
                   std::to_string(largest_count));
    }
    return static_cast<std::int32_t>(length);
}

std::int32_t read_dim_count(const netcdf_file& file, const char* name) {
    int dim_id = -1;
    file.check(nc_inq_dimid(file.id(), name, &dim_id), "find", {"dimension", name});
    std::size_t length = 0;
    file.check(nc_inq_dimlen(file.id(), dim_id, &length), "read",
               {"length of the dimension", name});
    return to_count(length, name);
}

void require_dim(const netcdf_file& file, const char* name) {
    int dim_id = -1;
    file.check(nc_inq_dimid(file.id(), name, &dim_id), "find", {"dimension", name});
}

int read_var_id(const netcdf_file& file, const char* name) {
    int varid = 0;
    file.check(nc_inq_varid(file.id(), name, &varid), "find", {"variable", name});
    return varid;
}

std::vector<std::size_t> var_shape(const netcdf_file& file, int varid, std::string_view name) {
    const netcdf_item shape_of{"shape of the variable", name};
    int ndims = 0;
    file.check(nc_inq_varndims(file.id(), varid, &ndims), "read", shape_of);
    // A scalar variable has no dimensions: its shape stays empty, and value_count gives 1 for it.
    std::vector<int> dim_ids(static_cast<std::size_t>(ndims));
    file.check(nc_inq_vardimid(file.id(), varid, dim_ids.data()), "read", shape_of);
    std::vector<std::size_t> shape(dim_ids.size());
    for (std::size_t i = 0; i < dim_ids.size(); ++i) {
        file.check(nc_inq_dimlen(file.id(), dim_ids[i], &shape[i]), "read", shape_of);
    }
    return shape;
}

std::size_t value_count(std::span<const std::size_t> shape) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    // Zeros are looked for first: the division below needs nonzero lengths, and a shape with a
    // zero is empty even when its other lengths would overflow.
    if (std::find(shape.begin(), shape.end(), std::size_t{0}) != shape.end()) {
        return 0;
    }
    std::size_t count = 1;
    for (const std::size_t length : shape) {
        // Tests for overflow without causing it. With a 64-bit size_t and the shape (2^33, 2^31),
        // count is 2^33 and largest / 2^31 is 2^33 - 1, so the product 2^64 is caught before the
        // multiplication.
        if (count > largest / length) {
            return largest;
        }
        count *= length;
    }
    return count;
}

std::string shape_text(std::span<const std::size_t> shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
    }
    return text + ")";
}

void read_var(const netcdf_file& file, int varid, const char* name, std::span<double> target) {
    // Must come before the read: the library writes as many values as the variable holds, whatever
    // the size of target.
    check_value_count(file, varid, name, target.size());
    file.check(nc_get_var_double(file.id(), varid, target.data()), "read", {"variable", name});
}

void read_var(const netcdf_file& file, int varid, const char* name,
              std::span<std::int32_t> target) {
    check_value_count(file, varid, name, target.size());
    file.check(nc_get_var_int(file.id(), varid, target.data()), "read", {"variable", name});
}

void read_var(const netcdf_file& file, int varid, const char* name, std::span<double> target,
              std::span<const std::size_t> shape) {
    if (value_count(shape) != target.size()) {
        throw std::logic_error("read_var: the shape of " + std::string(name) +
                               " does not fit its target");
    }
    check_shape(file, varid, name, shape);
    file.check(nc_get_var_double(file.id(), varid, target.data()), "read", {"variable", name});
}

void read_var_through(const netcdf_file& file, int varid, const char* name,
                      std::span<const std::size_t, 2> shape, std::span<double> buffer) {
    const std::size_t row = shape[1];
    if (buffer.size() < row) {
        throw std::logic_error("read_var_through: no room for a row of " + std::string(name));
    }
    check_shape(file, varid, name, shape);
    // Also keeps the division below from a zero row, which an empty buffer lets through the size
    // check above. The shape has been checked by now, so an empty variable must match too.
    if (row == 0) {
        return; // a variable without values
    }
    // At least 1, since the buffer holds a row, so the loop always advances. For the shape (10, 4)
    // and a buffer of 13 values, rows is 3: the pieces start at 0, 3, 6 and 9, and the last is cut
    // to 1 row.
    const std::size_t rows = buffer.size() / row;
    for (std::size_t first = 0; first < shape[0]; first += rows) {
        const std::array<std::size_t, 2> start{first, 0};
        const std::array<std::size_t, 2> count{std::min(rows, shape[0] - first), row};
        file.check(nc_get_vara_double(file.id(), varid, start.data(), count.data(), buffer.data()),
                   "read", {"variable", name});
    }
}

} // namespace korva
