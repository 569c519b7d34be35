/*
 * Compares the latitudes stored in an input file with the source grid's rows and throws Stop when
 * they do not lie in the order invertlat states. check_latitude_orientation takes the file's
 * values from latitude_coordinate, builds the row latitudes in degrees with a tolerance from their
 * smallest step, and asks agree for the wanted order first. The opposite order is tried only to
 * choose the message.
 */
#include "input_latitudes.hpp"

#include "allocate.hpp"
#include "degree_conversion.hpp"
#include "netcdf_lookup.hpp"
#include "netcdf_read.hpp"
#include "stop.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

namespace {

// The units a latitude in degrees north may carry.
constexpr std::array<std::string_view, 6> degrees_north{
    "degrees_north", "degree_north", "degree_N", "degrees_N", "degreeN", "degreesN"};

// Lives in the unnamed namespace; grid_order.hpp declares a korva::coordinate too, so including
// that header here would make the name ambiguous in check_latitude_orientation.
struct coordinate {
    std::string name;
    std::vector<double> values;
};

// The latitude coordinate of the dimension lat_dimid, when it has one in degrees north.
std::optional<coordinate> latitude_coordinate(const netcdf_file& file, const char* var,
                                              int lat_dimid, std::size_t nlat) {
    const int ncid = file.id();
    std::array<char, NC_MAX_NAME + 1> name{};
    file.check(nc_inq_dimname(ncid, lat_dimid, name.data()), "read",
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
    int dimid = -1;
    file.check(nc_inq_vardimid(ncid, varid, &dimid), "read", shape_of);
    // A variable may share the dimension's name yet run over another one; its values would not
    // belong to the rows.
    if (dimid != lat_dimid) {
        return std::nullopt;
    }
    const std::optional<std::string> units =
        read_optional_text_att(file, varid, "units", name.data());
    // The match is exact, letter case included; plain "degrees" gives no coordinate, just as
    // absent units do.
    if (!units ||
        std::find(degrees_north.begin(), degrees_north.end(), *units) == degrees_north.end()) {
        return std::nullopt;
    }
    coordinate lat{name.data(), {}};
    // nlat must be the length of lat_dimid, because the read below takes the whole variable and is
    // given no count.
    allocate(lat.values, nlat, "the latitudes " + lat.name);
    file.check(nc_get_var_double(ncid, varid, lat.values.data()), "read", {"variable", lat.name});
    return lat;
}

// Whether the latitudes agree with the rows, in their order or reversed, within tolerance.
bool agree(const std::vector<double>& lat, const std::vector<double>& rows, bool reversed,
           double tolerance) {
    const std::size_t n = rows.size();
    for (std::size_t j = 0; j < n; ++j) {
        // With n = 3 and reversed set, rows 0, 1, 2 are compared with lat[2], lat[1], lat[0].
        const double value = lat[reversed ? n - 1 - j : j];
        // Written as a negated <= so that a NaN on either side counts as disagreement; a plain >
        // would let it through.
        if (!(std::abs(value - rows[j]) <= tolerance)) {
            return false;
        }
    }
    return true;
}

// values must not be empty. The stream's default of six significant digits shortens the numbers,
// so 89.14152 reads 89.1415.
std::string range(const std::vector<double>& values) {
    std::ostringstream text;
    text << values.front() << " to " << values.back();
    return text.str();
}

} // namespace

void check_latitude_orientation(const netcdf_file& file, const char* var, int lat_dimid,
                                std::size_t nlat, bool invertlat, const grid_description& source) {
    // A single row has no order, and with no step between rows the tolerance would stay infinite.
    if (nlat < 2) {
        return;
    }
    const std::optional<coordinate> lat = latitude_coordinate(file, var, lat_dimid, nlat);
    if (!lat) {
        return;
    }
    const auto nlon = static_cast<std::size_t>(source.dims[0]);
    std::vector<double> rows(nlat);
    double smallest_step = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < nlat; ++j) {
        // Cells are stored row by row with longitude fastest: with nlon = 360, row 2 begins at
        // cell 720.
        rows[j] = radians_to_degrees(source.center_lat[j * nlon]);
        if (j > 0) {
            // The absolute value lets the rows run north or south.
            smallest_step = std::min(smallest_step, std::abs(rows[j] - rows[j - 1]));
        }
    }
    // Rows 1 degree apart give 0.25: a value of 10.2 lies on row 10 and cannot also lie on row 11.
    const double tolerance = smallest_step / 4;
    if (agree(lat->values, rows, invertlat, tolerance)) {
        return;
    }
    const std::string values =
        "The latitudes " + lat->name + " of the input file run from " + range(lat->values);
    // For rows from -85 to 85, a file from 85 to -85 and invertlat false, the first test fails and
    // this one succeeds, so the message asks for .true.
    if (agree(lat->values, rows, !invertlat, tolerance)) {
        if (!invertlat) {
            throw Stop(values + ", the rows of the source grid from " + range(rows) +
                       ": set invertlat = .true. to reverse them");
        }
        throw Stop(values + " like the rows of the source grid, but invertlat = .true. reverses "
                            "them: set invertlat = .false.");
    }
    throw Stop(values + ", the rows of the source grid from " + range(rows) +
               ": they agree in neither order, the input file is not on the source grid of the "
               "weights file");
}

} // namespace korva
