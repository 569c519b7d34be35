#include "input_grid_order.hpp"

#include "allocate.hpp"
#include "grid_order.hpp"
#include "netcdf_lookup.hpp"
#include "netcdf_read.hpp"

#include <netcdf.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace korva {

namespace {

// The coordinate variable of the dimension dimid of the variable var, when it has one whose
// units the test in_degrees accepts.
std::optional<coordinate> degree_coordinate(const netcdf_file& file, const char* var, int dimid,
                                            bool (*in_degrees)(std::string_view)) {
    const int ncid = file.id();
    std::array<char, NC_MAX_NAME + 1> name{};
    std::size_t length = 0;
    file.check(nc_inq_dim(ncid, dimid, name.data(), &length), "read",
               {"dimensions of the variable", var});
    if (!has_var(file, name.data())) {
        return std::nullopt;
    }
    const netcdf_item shape_of{"shape of the variable", name.data()};
    const int varid = read_var_id(file, name.data());
    int ndims = 0;
    file.check(nc_inq_varndims(ncid, varid, &ndims), "read", shape_of);
    if (ndims != 1) {
        return std::nullopt;
    }
    int var_dimid = -1;
    file.check(nc_inq_vardimid(ncid, varid, &var_dimid), "read", shape_of);
    if (var_dimid != dimid) {
        return std::nullopt;
    }
    const std::optional<std::string> units =
        read_optional_text_att(file, varid, "units", name.data());
    if (!units || !in_degrees(*units)) {
        return std::nullopt;
    }
    coordinate values{name.data(), {}};
    allocate(values.values, length, "the coordinate " + values.name);
    file.check(nc_get_var_double(ncid, varid, values.values.data()), "read",
               {"variable", values.name});
    return values;
}

} // namespace

void check_grid_order(const netcdf_file& file, const char* var, int lat_dimid, int lon_dimid,
                      bool invertlat, const grid_description& source) {
    constexpr std::string_view what = "the input file";
    // Only what the grid can be compared with is read.
    const bool has_rows = source.rank >= 2 && source.dims[1] >= 2;
    const bool has_columns = source.rank == 2 && source.dims[0] >= 2;
    if (lat_dimid >= 0 && has_rows) {
        if (const std::optional<coordinate> lat =
                degree_coordinate(file, var, lat_dimid, is_degrees_north)) {
            if (rows_reversed(*lat, source, what, invertlat) != invertlat) {
                stop_rows_in_the_other_order(*lat, what, invertlat, source);
            }
        }
    }
    if (!has_columns) {
        return;
    }
    if (const std::optional<coordinate> lon =
            degree_coordinate(file, var, lon_dimid, is_degrees_east)) {
        if (const std::size_t shift = column_shift(*lon, source, what); shift != 0) {
            stop_shifted_columns(*lon, what, shift, source);
        }
    }
}

} // namespace korva
