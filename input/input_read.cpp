#include "input_read.hpp"

#include "allocate.hpp"
#include "classic_layout.hpp"
#include "data_missing.hpp"
#include "exact_double.hpp"
#include "input_grid_order.hpp"
#include "message.hpp"
#include "netcdf_check.hpp"
#include "netcdf_lookup.hpp"
#include "netcdf_read.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"

#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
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

// The file as a message begins with it: "The input file in.nc".
std::string capitalised(const netcdf_file& file) {
    std::string text = file.description();
    text[0] = 'T';
    return text;
}

// The variables the file holds, for a var it lacks: "The input file in.nc holds the variables
// lat, lon, time and sst", the first 20 of them and then how many more.
std::string variables_held(const netcdf_file& file) {
    constexpr int listed = 20;
    int nvars = 0;
    file.check(nc_inq_nvars(file.id(), &nvars), "count", {"variables"});
    if (nvars == 0) {
        return capitalised(file) + " holds no variables";
    }
    std::string names;
    for (int varid = 0; varid < std::min(nvars, listed); ++varid) {
        std::array<char, NC_MAX_NAME + 1> name{};
        file.check(nc_inq_varname(file.id(), varid, name.data()), "read",
                   {"names of the variables"});
        const bool last = varid + 1 == nvars;
        names += std::string(varid == 0 ? "" : last ? " and " : ", ") + name.data();
    }
    if (nvars > listed) {
        names += " and " + std::to_string(nvars - listed) + " more";
    }
    return capitalised(file) + (nvars == 1 ? " holds the variable " : " holds the variables ") +
           names;
}

// Stops with the message of the layouts the reader takes, after a line naming the dimensions,
// dimids in file order, that the variable var has instead.
[[noreturn]] void refuse_layout(const netcdf_file& file, const std::string& var,
                                const std::vector<int>& dimids, std::ostream& out) {
    std::string names;
    for (const int dimid : dimids) {
        std::array<char, NC_MAX_NAME + 1> name{};
        file.check(nc_inq_dimname(file.id(), dimid, name.data()), "read",
                   {"dimensions of the variable", var});
        names += std::string(names.empty() ? "" : ", ") + name.data();
    }
    print_line(out, "The variable ", var, " of ", file.description(),
               dimids.empty() ? " has no dimensions" : " has the dimensions (" + names + ")");
    throw Stop(layout_message);
}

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

// Reads the count values of the variable varid in one call into a vector of T, the type the
// values are held in: the variable's own type, or its unsigned counterpart (see read_type), whose
// values have the same bytes. The library converts nothing.
template <class T>
std::vector<T> read_values(int ncid, int varid, std::size_t count, const std::string& what) {
    std::vector<T> values;
    allocate(values, count, what);
    if (nc_get_var(ncid, varid, values.data()) != NC_NOERR) {
        throw Stop("Problem reading input data");
    }
    return values;
}

// The text of _Unsigned that makes a signed integer variable unsigned, in any letter case.
bool says_true(const std::string& text) {
    constexpr std::string_view yes = "true";
    return text.size() == yes.size() &&
           std::equal(text.begin(), text.end(), yes.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// The unsigned type of the width of the signed integer type, or NC_NAT for any other type.
nc_type unsigned_counterpart(nc_type type) {
    switch (type) {
    case NC_BYTE:
        return NC_UBYTE;
    case NC_SHORT:
        return NC_USHORT;
    case NC_INT:
        return NC_UINT;
    default:
        return NC_NAT;
    }
}

} // namespace

bool is_level_type(nc_type type) {
    switch (type) {
    case NC_BYTE:
    case NC_UBYTE:
    case NC_SHORT:
    case NC_USHORT:
    case NC_INT:
    case NC_UINT:
    case NC_FLOAT:
    case NC_DOUBLE:
        return true;
    default:
        return false;
    }
}

nc_type read_type(const netcdf_file& file, int varid, const std::string& name) {
    nc_type type = NC_NAT;
    file.check(nc_inq_vartype(file.id(), varid, &type), "read", {"type of the variable", name});
    const nc_type unsigned_type = unsigned_counterpart(type);
    if (unsigned_type == NC_NAT) {
        return type;
    }
    nc_type att_type = NC_NAT;
    std::size_t length = 0;
    const int status = nc_inq_att(file.id(), varid, "_Unsigned", &att_type, &length);
    if (status == NC_ENOTATT || (status == NC_NOERR && att_type != NC_CHAR)) {
        return type;
    }
    file.check(status, "read", {"attribute", "_Unsigned", name});
    return says_true(read_text_att(file, varid, "_Unsigned", name)) ? unsigned_type : type;
}

namespace {

// Reads the count values of the variable varid, called name, in one call, at the width the file
// stores them in, as read_type says. Only types that widen exactly to double are accepted:
// integers of 8, 16 and 32 bits, signed or unsigned, floats and doubles. No conversion by the
// library is ever asked for.
stored_values read_stored(const netcdf_file& file, int varid, const std::string& name,
                          std::size_t count, const std::string& what) {
    const int ncid = file.id();
    switch (read_type(file, varid, name)) {
    case NC_BYTE:
        return read_values<std::int8_t>(ncid, varid, count, what);
    case NC_UBYTE:
        return read_values<std::uint8_t>(ncid, varid, count, what);
    case NC_SHORT:
        return read_values<std::int16_t>(ncid, varid, count, what);
    case NC_USHORT:
        return read_values<std::uint16_t>(ncid, varid, count, what);
    case NC_INT:
        return read_values<std::int32_t>(ncid, varid, count, what);
    case NC_UINT:
        return read_values<std::uint32_t>(ncid, varid, count, what);
    case NC_FLOAT:
        return read_values<float>(ncid, varid, count, what);
    case NC_DOUBLE:
        return read_values<double>(ncid, varid, count, what);
    default:
        throw Stop("Problem with input data type");
    }
}

// The count values of a time variable stored as 64-bit integers, as doubles; a value that no
// double holds exactly stops the run naming it.
template <class T>
std::vector<double> read_time_64(const netcdf_file& file, int varid, std::size_t count,
                                 const std::string& name) {
    const std::vector<T> stored =
        read_values<T>(file.id(), varid, count, "the time variable " + name);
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
    const nc_type type = read_type(file, varid, name);
    if (type == NC_INT64) {
        return read_time_64<long long>(file, varid, count, name);
    }
    if (type == NC_UINT64) {
        return read_time_64<unsigned long long>(file, varid, count, name);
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

// The values of the numeric attribute name of variable varid as numbers of their own kind; an
// absent attribute, or one that holds text, gives nothing. Where the variable's signed integers
// of type stored are read as unsigned (read_as, see read_type), an attribute of that type is
// read so too: its values are taken modulo 2 to the type's width.
attribute_numbers read_missing_attribute(const netcdf_file& file, int varid, const std::string& var,
                                         const char* name, nc_type stored, nc_type read_as) {
    const int ncid = file.id();
    const netcdf_item attribute{"attribute", name, var};
    nc_type type = NC_NAT;
    std::size_t length = 0;
    const int status = nc_inq_att(ncid, varid, name, &type, &length);
    if (status == NC_ENOTATT) {
        return {};
    }
    file.check(status, "read", attribute);
    if (type == NC_CHAR || type == NC_STRING || length == 0) {
        return {};
    }
    if (type == NC_INT64) {
        std::vector<long long> values(length);
        file.check(nc_get_att_longlong(ncid, varid, name, values.data()), "read", attribute);
        return values;
    }
    if (type == NC_UINT64) {
        std::vector<unsigned long long> values(length);
        file.check(nc_get_att_ulonglong(ncid, varid, name, values.data()), "read", attribute);
        return values;
    }
    std::vector<double> values(length);
    file.check(nc_get_att_double(ncid, varid, name, values.data()), "read", attribute);
    if (read_as != stored && type == stored) {
        const double modulus = std::ldexp(1.0, 8 * static_cast<int>(nctypelen(type)));
        for (double& v : values) {
            v = v < 0 ? v + modulus : v;
        }
    }
    return values;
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

// Stops unless type is one the reader accepts for the field.
void require_accepted_type(nc_type type) {
    if (!is_level_type(type)) {
        throw Stop("Problem with input data type");
    }
}

} // namespace

data_missing read_missing_rule(const netcdf_file& file, int varid, const std::string& var,
                               nc_type type, std::span<const char* const> attributes) {
    nc_type stored = NC_NAT;
    file.check(nc_inq_vartype(file.id(), varid, &stored), "read", {"type of the variable", var});
    data_missing rule;
    with_stored_type(type, [&](auto held) {
        using T = decltype(held);
        for (const char* name : attributes) {
            add_missing_values<T>(rule,
                                  read_missing_attribute(file, varid, var, name, stored, type));
        }
    });
    return rule;
}

namespace {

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

// Where the levels of the variable lie when the file is of a classic format and each level is
// one piece of it: every dimension but time is whole in a level, and those slower than time
// have one element, so a level is one piece of the variable's values when time is the record
// dimension, or when the variable has none, or has it with a single record.
std::optional<input_field::stored_levels> stored_levels_of(const input_field& state,
                                                           std::size_t value_bytes) {
    if (!is_classic_format(state.watch.fd())) {
        return std::nullopt;
    }
    const std::optional<classic_layout> layout = read_classic_layout(state.watch.fd());
    if (!layout || state.var_id < 0 ||
        static_cast<std::size_t>(state.var_id) >= layout->variables.size()) {
        return std::nullopt;
    }
    const classic_variable& variable = layout->variables[static_cast<std::size_t>(state.var_id)];
    const std::uint64_t level_bytes = state.level_size() * value_bytes;
    const bool time_is_the_record = variable.record && state.time_index == 0;
    if (variable.record && !time_is_the_record && layout->numrecs != 1) {
        return std::nullopt;
    }
    return input_field::stored_levels{variable.begin,
                                      time_is_the_record ? layout->record_bytes : level_bytes};
}

// Reads bytes bytes at offset of the file open as fd into target; false when the file does
// not hold them all or the system fails.
bool read_piece(int fd, std::byte* target, std::size_t bytes, std::uint64_t offset) {
    while (bytes > 0) {
        const ssize_t got = pread(fd, target, bytes, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        target += got;
        bytes -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

} // namespace

input_field read_input(const std::string& path, const std::string& var, bool invertlat,
                       const grid_description& source, std::ostream& out) {
    input_field state;
    state.watch = watch_netcdf_file(path, "input file");
    const crash_context reading(state.watch.crash_note());
    // The levels of a classic file are read without the library (stored_at).
    state.file = netcdf_file::open(state.watch, is_classic_format(state.watch.fd())
                                                    ? netcdf_file::value_buffer_bytes
                                                    : netcdf_file::io_buffer_bytes);
    const netcdf_file& file = state.file;
    const int ncid = file.id();
    const netcdf_item dimensions_of{"dimensions of the variable", var};
    if (!has_var(file, var.c_str())) {
        print_line(out, variables_held(file));
    }
    state.var_id = read_var_id(file, var.c_str());
    int ndims = 0;
    file.check(nc_inq_varndims(ncid, state.var_id, &ndims), "read", dimensions_of);
    std::vector<int> dimids(static_cast<std::size_t>(std::max(ndims, 0)));
    file.check(nc_inq_vardimid(ncid, state.var_id, dimids.data()), "read", dimensions_of);
    if (ndims < 1 || ndims > 3) {
        refuse_layout(file, var, dimids, out);
    }
    // Dimension ids by position counted from the fastest-varying dimension, which the file
    // lists last.
    const auto at_position = [&](int position) {
        return dimids[static_cast<std::size_t>(ndims - position)];
    };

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
                refuse_layout(file, var, dimids, out);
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
    check_grid_order(file, var.c_str(), ndims >= 2 && state.dimtime == 3 ? at_position(2) : -1,
                     at_position(1), invertlat, source);

    const bool has_time = ndims == 3 || state.dimtime == 2;
    if (has_time) {
        read_time_axis(state, var, at_position(state.dimtime));
    } else {
        state.ntime = 1;
        state.time = {1.0};
        state.natts = 0;
    }

    state.type = read_type(file, state.var_id, var);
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
    with_stored_type(
        state.type, [&](auto stored) { state.stored_at = stored_levels_of(state, sizeof stored); });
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
    const crash_context reading(input.watch.crash_note());
    const auto failed = [&] {
        return Stop("Problem reading input data at level " + std::to_string(t + 1) + " of " +
                    input.file.path());
    };
    if (input.stored_at) {
        const bool read = std::visit(
            [&](auto& values) {
                return read_piece(input.watch.fd(), reinterpret_cast<std::byte*>(values.data()),
                                  values.size() * sizeof(values[0]),
                                  input.stored_at->first + t * input.stored_at->stride);
            },
            level.values);
        if (!read) {
            throw failed();
        }
        return;
    }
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
        throw failed();
    }
}

} // namespace korva
