#include "input_read.hpp"

#include "allocate.hpp"
#include "data_missing.hpp"
#include "input_latitudes.hpp"
#include "message.hpp"
#include "netcdf_check.hpp"
#include "netcdf_read.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace korva {

namespace {

constexpr const char* layout_message = "Input files should have (lon) or (lon,lat) or (lon,time)"
                                       "          or (lon,lat,time) dimensions";

using stored_values = decltype(source_level::values);

struct dimension {
    std::string name;
    std::int32_t length = 0;
};

// Name and length of a dimension of the variable var of the input file; the length must fit
// the reader's 32-bit counts.
dimension inquire_dimension(const netcdf_file& file, const std::string& var, int dimid) {
    char name[NC_MAX_NAME + 1] = {};
    std::size_t length = 0;
    file.check(nc_inq_dim(file.id(), dimid, name, &length), "read",
               {"dimensions of the variable", var});
    if (!fits_count(length)) {
        throw Stop("The dimension " + std::string(name) + " of the input file has " +
                   std::to_string(length) + " elements, more than " +
                   std::to_string(largest_count) + ". We stop");
    }
    return {name, static_cast<std::int32_t>(length)};
}

// Only a position-2 dimension is recognised as time by its name, and only by these exact
// names (netCDF names never end in a blank, so no padding needs to be removed).
bool is_time_name(std::string_view name) {
    return name == "time" || name == "time_counter" || name == "t";
}

// Stops, after a line for each side, when the input file and the weights file disagree on a
// count.
void check_count(std::ostream& out, std::int64_t input_count, std::int64_t weights_count,
                 const std::string& what) {
    if (input_count != weights_count) {
        print_line(out, " Input file : ", input_count, " ", what);
        print_line(out, " Weight file : ", weights_count, " ", what);
        throw Stop(" Inconsistent number of " + what + ". We stop ");
    }
}

// Number of values of an array with the given extents; what names the array for the stop on
// an overflow.
std::size_t checked_value_count(std::span<const std::size_t> extents, const std::string& what) {
    const std::size_t count = value_count(extents);
    if (count == std::numeric_limits<std::size_t>::max()) {
        throw Stop("Too many values in " + what + ". We stop");
    }
    return count;
}

template <class T>
std::vector<T> read_values(int ncid, int varid, std::size_t count, const std::string& what,
                           int (*get)(int, int, T*)) {
    std::vector<T> values;
    allocate(values, count, what);
    if (get(ncid, varid, values.data()) != NC_NOERR) {
        throw Stop("Problem reading input data");
    }
    return values;
}

// Reads the count values of the variable varid, called name, in one call, at the width the file
// stores them in. Only types that widen exactly to double are accepted: integers of 8, 16 and 32
// bits, signed or unsigned, floats and doubles. No conversion by the library is ever asked for.
stored_values read_stored(const netcdf_file& file, int varid, const std::string& name,
                          std::size_t count, const std::string& what) {
    const int ncid = file.id();
    nc_type type = NC_NAT;
    file.check(nc_inq_vartype(ncid, varid, &type), "read", {"type of the variable", name});
    switch (type) {
    case NC_BYTE:
        return read_values<std::int8_t>(ncid, varid, count, what, nc_get_var_schar);
    case NC_UBYTE:
        return read_values<std::uint8_t>(ncid, varid, count, what, nc_get_var_uchar);
    case NC_SHORT:
        return read_values<std::int16_t>(ncid, varid, count, what, nc_get_var_short);
    case NC_USHORT:
        return read_values<std::uint16_t>(ncid, varid, count, what, nc_get_var_ushort);
    case NC_INT:
        return read_values<std::int32_t>(ncid, varid, count, what, nc_get_var_int);
    case NC_UINT:
        return read_values<std::uint32_t>(ncid, varid, count, what, nc_get_var_uint);
    case NC_FLOAT:
        return read_values<float>(ncid, varid, count, what, nc_get_var_float);
    case NC_DOUBLE:
        return read_values<double>(ncid, varid, count, what, nc_get_var_double);
    default:
        throw Stop("Problem with input data type");
    }
}

// Whether the 64-bit integer v is a double exactly: its double converts back to it. The
// double of a value near the top of the range can lie just beyond it, where the conversion
// back is undefined, so that range is ruled out first.
template <class T>
bool is_exact_double(T v) {
    const double d = static_cast<double>(v);
    constexpr double beyond = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    return d < beyond && static_cast<T>(d) == v;
}

// The count values of a time variable stored as 64-bit integers, as doubles; a value that no
// double holds exactly stops the run naming it.
template <class T>
std::vector<double> read_time_64(const netcdf_file& file, int varid, std::size_t count,
                                 const std::string& name, int (*get)(int, int, T*)) {
    const std::vector<T> stored =
        read_values<T>(file.id(), varid, count, "the time variable " + name, get);
    std::vector<double> time;
    allocate(time, count, "the time variable " + name);
    for (std::size_t k = 0; k < count; ++k) {
        if (!is_exact_double(stored[k])) {
            throw Stop("The time variable " + name + " holds the value " +
                       std::to_string(stored[k]) + " at level " + std::to_string(k + 1) +
                       ", which does not convert exactly to double. We stop");
        }
        time[k] = static_cast<double>(stored[k]);
    }
    return time;
}

// The count values of the time variable varid as doubles: of any type the field may have, or
// of 64-bit integers that convert exactly.
std::vector<double> read_time_values(const netcdf_file& file, int varid, std::size_t count,
                                     const std::string& name) {
    nc_type type = NC_NAT;
    file.check(nc_inq_vartype(file.id(), varid, &type), "read", {"type of the variable", name});
    if (type == NC_INT64) {
        return read_time_64<long long>(file, varid, count, name, nc_get_var_longlong);
    }
    if (type == NC_UINT64) {
        return read_time_64<unsigned long long>(file, varid, count, name, nc_get_var_ulonglong);
    }
    const stored_values stored = read_stored(file, varid, name, count, "the time variable " + name);
    std::vector<double> time;
    allocate(time, count, "the time variable " + name);
    std::visit(
        [&](const auto& values) {
            std::transform(values.begin(), values.end(), time.begin(),
                           [](auto v) { return static_cast<double>(v); });
        },
        stored);
    return time;
}

// Adds a value of a missing-data attribute to rule as the stored type T holds it: converted as
// by C, rounding to nearest for a floating-point type; a value outside the range of T, or with
// a fraction for an integer T, marks nothing.
template <class T, class V>
void add_missing(data_missing& rule, V value) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (std::is_floating_point_v<V>) {
            if (std::isnan(value)) {
                rule.nan = true;
                return;
            }
        }
        const T held = static_cast<T>(value);
        if (std::isinf(held) && !std::isinf(static_cast<double>(value))) {
            return;
        }
        rule.values.push_back(static_cast<double>(held));
    } else {
        if constexpr (std::is_floating_point_v<V>) {
            if (!(value >= static_cast<V>(std::numeric_limits<T>::min()) &&
                  value <= static_cast<V>(std::numeric_limits<T>::max()) &&
                  value == std::trunc(value))) {
                return;
            }
        } else if (!std::in_range<T>(value)) {
            return;
        }
        rule.values.push_back(static_cast<double>(static_cast<T>(value)));
    }
}

// The values of the numeric attribute name of variable varid as numbers of its own kind: 64-bit
// integers as themselves, every other type as doubles (which hold them exactly). An absent
// attribute, or one that holds text, gives nothing.
template <class T>
void add_missing_attribute(data_missing& rule, const netcdf_file& file, int varid,
                           const std::string& var, const char* name) {
    const int ncid = file.id();
    const netcdf_item attribute{"attribute", name, var};
    nc_type type = NC_NAT;
    std::size_t length = 0;
    const int status = nc_inq_att(ncid, varid, name, &type, &length);
    if (status == NC_ENOTATT) {
        return;
    }
    file.check(status, "read", attribute);
    if (type == NC_CHAR || type == NC_STRING || length == 0) {
        return;
    }
    if (type == NC_INT64) {
        std::vector<long long> values(length);
        file.check(nc_get_att_longlong(ncid, varid, name, values.data()), "read", attribute);
        for (const long long v : values) {
            add_missing<T>(rule, v);
        }
    } else if (type == NC_UINT64) {
        std::vector<unsigned long long> values(length);
        file.check(nc_get_att_ulonglong(ncid, varid, name, values.data()), "read", attribute);
        for (const unsigned long long v : values) {
            add_missing<T>(rule, v);
        }
    } else {
        std::vector<double> values(length);
        file.check(nc_get_att_double(ncid, varid, name, values.data()), "read", attribute);
        for (const double v : values) {
            add_missing<T>(rule, v);
        }
    }
}

// Calls visit with a default-constructed value of the C++ type a level of the stored type type
// is held in; type must be one read_stored accepts.
template <class Visit>
void with_stored_type(nc_type type, const Visit& visit) {
    switch (type) {
    case NC_BYTE:
        return visit(std::int8_t{});
    case NC_UBYTE:
        return visit(std::uint8_t{});
    case NC_SHORT:
        return visit(std::int16_t{});
    case NC_USHORT:
        return visit(std::uint16_t{});
    case NC_INT:
        return visit(std::int32_t{});
    case NC_UINT:
        return visit(std::uint32_t{});
    case NC_FLOAT:
        return visit(float{});
    default:
        return visit(double{});
    }
}

// Stops unless type is one the reader accepts for the field: a type that widens exactly to
// double, never converted by the library.
void require_accepted_type(nc_type type) {
    switch (type) {
    case NC_BYTE:
    case NC_UBYTE:
    case NC_SHORT:
    case NC_USHORT:
    case NC_INT:
    case NC_UINT:
    case NC_FLOAT:
    case NC_DOUBLE:
        return;
    default:
        throw Stop("Problem with input data type");
    }
}

// The missing-data rule of the variable varid, called var, whose values are stored as type.
data_missing read_missing_rule(const netcdf_file& file, int varid, const std::string& var,
                               nc_type type) {
    data_missing rule;
    with_stored_type(type, [&](auto stored) {
        using T = decltype(stored);
        add_missing_attribute<T>(rule, file, varid, var, "_FillValue");
        add_missing_attribute<T>(rule, file, varid, var, "missing_value");
    });
    return rule;
}

// Loads the time axis from the coordinate variable of the time dimension dimid of the variable
// var.
void read_time_axis(input_field& state, const std::string& var, int dimid) {
    const netcdf_file& file = state.file;
    const dimension time_dim = inquire_dimension(file, var, dimid);
    state.ntime = time_dim.length;
    const std::string what = "the time variable " + time_dim.name;
    state.time_id = read_var_id(file, time_dim.name.c_str());
    state.time_name = time_dim.name;

    const std::size_t held =
        checked_value_count(var_shape(file, state.time_id, time_dim.name), what);
    if (held != static_cast<std::size_t>(state.ntime)) {
        throw Stop("The time variable " + time_dim.name + " holds " + std::to_string(held) +
                   " values for " + std::to_string(state.ntime) + " time levels. We stop");
    }
    state.time = read_time_values(file, state.time_id, held, time_dim.name);
    file.check(nc_inq_varnatts(file.id(), state.time_id, &state.natts), "count",
               {"attributes of the variable", time_dim.name});
}

} // namespace

input_field read_input(const std::string& path, const std::string& var, bool invertlat,
                       const grid_description& source, std::ostream& out) {
    input_field state;
    state.watch = watch_netcdf_file(path, "input file");
    const crash_context reading(path);
    state.file = netcdf_file::open(path, "input file");
    const netcdf_file& file = state.file;
    const int ncid = file.id();
    const netcdf_item dimensions_of{"dimensions of the variable", var};
    state.var_id = read_var_id(file, var.c_str());
    int ndims = 0;
    file.check(nc_inq_varndims(ncid, state.var_id, &ndims), "read", dimensions_of);
    if (ndims < 1 || ndims > 3) {
        throw Stop(layout_message);
    }
    int dimids[3] = {};
    file.check(nc_inq_vardimid(ncid, state.var_id, dimids), "read", dimensions_of);
    // Dimension ids by position counted from the fastest-varying dimension, which the file
    // lists last.
    const auto at_position = [&](int position) { return dimids[ndims - position]; };

    state.nlon = inquire_dimension(file, var, at_position(1)).length;
    check_count(out, state.nlon, source.dims[0], "longitudes");

    state.nlat = 1;
    if (ndims >= 2) {
        const dimension second = inquire_dimension(file, var, at_position(2));
        if (is_time_name(second.name)) {
            state.dimtime = 2;
            // The field has room for nlon values per time level: a third dimension fits only
            // with a single element.
            if (ndims == 3 && inquire_dimension(file, var, at_position(3)).length != 1) {
                throw Stop(layout_message);
            }
        } else {
            state.nlat = second.length;
            state.dimtime = 3;
        }
    }
    // Without a latitude dimension the field has one row, and a rank-1 source grid has one.
    const std::int32_t grid_rows = source.dims.size() >= 2 ? source.dims[1] : 1;
    check_count(out, state.nlat, grid_rows, "latitudes");
    // The rest of the run indexes each level with every source cell index.
    check_count(out, std::int64_t{state.nlon} * state.nlat, source.size, "source cells");
    if (ndims >= 2 && state.dimtime == 3) {
        check_latitude_orientation(file, var.c_str(), at_position(2),
                                   static_cast<std::size_t>(state.nlat), invertlat, source);
    }

    const bool has_time = ndims == 3 || state.dimtime == 2;
    if (has_time) {
        read_time_axis(state, var, at_position(state.dimtime));
    } else {
        state.ntime = 1;
        state.time = {1.0};
        state.natts = 0;
    }

    file.check(nc_inq_vartype(ncid, state.var_id, &state.type), "read",
               {"type of the variable", var});
    require_accepted_type(state.type);
    file.check(nc_inq_varnatts(ncid, state.var_id, &state.nvaratts), "count",
               {"attributes of the variable", var});
    state.missing = read_missing_rule(file, state.var_id, var, state.type);
    state.var = var;
    state.invertlat = invertlat;
    state.level_count = var_shape(file, state.var_id, var);
    if (has_time) {
        state.time_index = ndims - state.dimtime;
        state.level_count[static_cast<std::size_t>(state.time_index)] = 1;
    }
    file.check(nc_inq_natts(ncid, &state.nglobatts), "count", {"global attributes"});
    // A file cut short while it was read has given zeros for its missing values.
    state.watch.refuse_shrunk();
    return state;
}

source_level allocate_level(const input_field& input) {
    source_level level;
    const std::size_t count = input.level_size();
    const std::string what = "a level of the variable " + input.var;
    with_stored_type(input.type, [&](auto stored) {
        std::vector<decltype(stored)> values;
        allocate(values, count, what);
        level.values = std::move(values);
    });
    return level;
}

void read_level(const input_field& input, std::size_t t, source_level& level) {
    std::array<std::size_t, 3> start{};
    if (input.time_index >= 0) {
        start[static_cast<std::size_t>(input.time_index)] = t;
    }
    // The buffer holds the variable's own stored type, so the values are read as stored,
    // without any conversion by the library.
    const int status = std::visit(
        [&](auto& values) {
            return nc_get_vara(input.file.id(), input.var_id, start.data(),
                               input.level_count.data(), values.data());
        },
        level.values);
    if (status != NC_NOERR) {
        throw Stop("Problem reading input data at level " + std::to_string(t + 1) + " of " +
                   input.file.path());
    }
}

} // namespace korva
