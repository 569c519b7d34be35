/*
 * Looks up the coordinate variables of a field's latitude and longitude dimensions and compares
 * them with the source grid. degree_coordinate yields values only for a variable that passes each
 * of its tests, read_grid_order hands those values to the comparisons of grid_order.hpp and
 * collects a reversal and a shift, and check_grid_order turns a result that differs from the
 * expected order into a stop.
 */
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
    // The count is settled before the id is asked for: nc_inq_vardimid writes one id per
    // dimension, and var_dimid has room for one.
    if (ndims != 1) {
        return std::nullopt;
    }
    int var_dimid = -1;
    file.check(nc_inq_vardimid(ncid, varid, &var_dimid), "read", shape_of);
    // The buffer below is sized by the length of dimid, so a variable over another dimension could
    // overrun it.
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

field_grid_order read_grid_order(const netcdf_file& file, const char* var, int lat_dimid,
                                 int lon_dimid, const grid_description& source,
                                 std::string_view what, bool reversed_first) {
    field_grid_order order;
    // Only what the grid can be compared with is read.
    const bool has_rows = source.rank >= 2 && source.dims[1] >= 2;
    // The shift is found at rank 2 only, while rows are compared from rank 2 up.
    const bool has_columns = source.rank == 2 && source.dims[0] >= 2;
    if (lat_dimid >= 0 && has_rows) {
        order.lat = degree_coordinate(file, var, lat_dimid, is_degrees_north);
        order.rows_reversed = order.lat && rows_reversed(*order.lat, source, what, reversed_first);
    }
    if (has_columns) {
        order.lon = degree_coordinate(file, var, lon_dimid, is_degrees_east);
        // With grid columns at 0, 90, 180, 270 and data at -180, -90, 0, 90, data column 0 is grid
        // column 2, so the shift is 2.
        order.column_shift = order.lon ? column_shift(*order.lon, source, what) : 0;
    }
    return order;
}

void check_grid_order(const netcdf_file& file, const char* var, int lat_dimid, int lon_dimid,
                      bool invertlat, const grid_description& source) {
    constexpr std::string_view what = "the input file";
    const field_grid_order order =
        read_grid_order(file, var, lat_dimid, lon_dimid, source, what, invertlat);
    // Without a latitude coordinate rows_reversed is false for lack of evidence, so order.lat is
    // tested first; otherwise invertlat = true would stop such a file.
    if (order.lat && order.rows_reversed != invertlat) {
        stop_rows_in_the_other_order(*order.lat, what, invertlat, source);
    }
    // A shift other than 0 comes only from a coordinate that was read, so order.lon holds a value
    // here.
    if (order.column_shift != 0) {
        stop_shifted_columns(*order.lon, what, order.column_shift, source);
    }
}

} // namespace korva
