#include "output_file.hpp"

#include "allocate.hpp"
#include "degree_conversion.hpp"
#include "message.hpp"
#include "missing_value.hpp"
#include "netcdf_check.hpp"
#include "stop.hpp"

#include <netcdf.h>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace korva {

namespace {

// Extents of one destination layer: x varies fastest. A rank-1 grid (an unstructured mesh) is
// laid out as one row.
struct destination_extents {
    std::size_t x = 0;
    std::size_t y = 0;
};

destination_extents destination_layer(const grid_description& destination) {
    if (destination.rank == 2) {
        return {static_cast<std::size_t>(destination.dims[0]),
                static_cast<std::size_t>(destination.dims[1])};
    }
    if (destination.rank == 1) {
        return {static_cast<std::size_t>(destination.dims[0]), 1};
    }
    throw Stop("The destination grid has rank " + std::to_string(destination.rank) +
               ": the output file holds destination grids of rank 1 or 2 only");
}

// A netCDF dimension of length 0 is the unlimited one, which the output keeps for time: a grid
// extent of 0 has no dimension it could be written to.
void require_extent(std::size_t extent, std::string_view grid, std::string_view dim) {
    if (extent == 0) {
        throw Stop("The " + std::string(grid) + " grid has no cells along the output dimension " +
                   std::string(dim) + ": the output file cannot hold a grid without cells");
    }
}

// The source grid has a y dimension in the output when it has a second extent above zero.
bool source_has_iny(const grid_description& source) {
    return source.rank >= 2 && source.dims[1] > 0;
}

// Guards the reads behind a write of a whole layer: the values must cover it.
void require_values(std::size_t held, std::size_t needed, std::string_view what) {
    if (held < needed) {
        throw Stop("Cannot write " + std::string(what) + ": " + std::to_string(held) +
                   " values for the " + std::to_string(needed) + " cells of the output layer");
    }
}

// NC_CLOBBER would erase the file at outfile; when that file is one the run reads, stop.
// Only files that exist are compared (same device and inode, through any links).
void refuse_own_input(const std::string& outfile, const std::string& path, std::string_view role) {
    std::error_code error;
    if (std::filesystem::equivalent(outfile, path, error)) {
        throw Stop("The output file " + outfile + " is the " + std::string(role) + " " + path +
                   ": choose another outfile");
    }
}

void put_missing_value(int ncid, int varid) {
    check_netcdf(nc_put_att_double(ncid, varid, "missing_value", NC_DOUBLE, 1, &missing_value));
}

void put_units_degrees(int ncid, int varid) {
    constexpr std::string_view degrees = "degrees";
    check_netcdf(nc_put_att_text(ncid, varid, "units", degrees.size(), degrees.data()));
}

int define_variable(int ncid, const std::string& name, const std::vector<int>& dims) {
    int varid = -1;
    check_netcdf(nc_def_var(ncid, name.c_str(), NC_DOUBLE, static_cast<int>(dims.size()),
                            dims.data(), &varid));
    return varid;
}

std::string attribute_name(int ncid, int varid, int number) {
    std::array<char, NC_MAX_NAME + 1> name{};
    check_netcdf(nc_inq_attname(ncid, varid, number, name.data()));
    return name.data();
}

bool is_numeric(nc_type type) {
    switch (type) {
    case NC_BYTE:
    case NC_UBYTE:
    case NC_SHORT:
    case NC_USHORT:
    case NC_INT:
    case NC_UINT:
    case NC_INT64:
    case NC_UINT64:
    case NC_FLOAT:
    case NC_DOUBLE:
        return true;
    default:
        return false;
    }
}

// The output time variable is NC_DOUBLE, and the library refuses a _FillValue of another type
// on it. A single numeric _FillValue of another type is therefore put as the same value in
// double precision (exact for the integer and float types of a time axis). Returns false when
// the attribute is not of that kind and is to be copied as it is.
bool put_fill_value_as_double(int in_ncid, int in_varid, int out_ncid, int out_varid) {
    nc_type type = NC_NAT;
    std::size_t length = 0;
    check_netcdf(nc_inq_att(in_ncid, in_varid, "_FillValue", &type, &length));
    if (type == NC_DOUBLE || length != 1 || !is_numeric(type)) {
        return false;
    }
    double value = 0.0;
    check_netcdf(nc_get_att_double(in_ncid, in_varid, "_FillValue", &value));
    check_netcdf(nc_put_att_double(out_ncid, out_varid, "_FillValue", NC_DOUBLE, 1, &value));
    return true;
}

// Copies every attribute of the input time variable. The copy itself is not checked: an
// attribute the output cannot take is left out and the run goes on.
void copy_time_attributes(const input_field& input, int in_ncid, int ncid, int time_id) {
    for (int number = 0; number < input.natts; ++number) {
        const std::string name = attribute_name(in_ncid, input.time_id, number);
        if (name == "_FillValue" &&
            put_fill_value_as_double(in_ncid, input.time_id, ncid, time_id)) {
            continue;
        }
        (void)nc_copy_att(in_ncid, input.time_id, name.c_str(), ncid, time_id);
    }
}

// Copies the attributes of the input variable except its fill and missing values: the data
// variable carries the program's own missing_value.
void copy_variable_attributes(const input_field& input, int in_ncid, int ncid, int var_id) {
    for (int number = 0; number < input.nvaratts; ++number) {
        const std::string name = attribute_name(in_ncid, input.var_id, number);
        if (name == "_FillValue" || name == "missing_value") {
            continue;
        }
        check_netcdf(nc_copy_att(in_ncid, input.var_id, name.c_str(), ncid, var_id));
    }
}

// Copies the global attributes of the input file in their order; an input title replaces the
// weights file's.
void copy_global_attributes(const input_field& input, int in_ncid, int ncid) {
    for (int number = 0; number < input.nglobatts; ++number) {
        const std::string name = attribute_name(in_ncid, NC_GLOBAL, number);
        check_netcdf(nc_copy_att(in_ncid, NC_GLOBAL, name.c_str(), ncid, NC_GLOBAL));
    }
}

void put_title(int ncid, const std::string& weights_title) {
    const std::size_t last = weights_title.find_last_not_of(' ');
    const std::size_t length = last == std::string::npos ? 0 : last + 1;
    check_netcdf(nc_put_att_text(ncid, NC_GLOBAL, "title", length, weights_title.data()));
}

// Writes one coordinate variable: the centres of the layer, radians turned into degrees in
// two operations, times 180 then divided by pi, through the buffer degrees.
void write_degrees(int ncid, int varid, const std::vector<double>& centres,
                   std::vector<double>& degrees) {
    for (std::size_t c = 0; c < degrees.size(); ++c) {
        degrees[c] = centres[c] * 180.0 / pi;
    }
    check_netcdf(nc_put_var_double(ncid, varid, degrees.data()));
}

// Steps 2 to 8 of the definition: the title, the dimensions, the variables with their
// attributes, and the attributes copied from the input file in_ncid.
void define_layout(output_file& file, const output_request& request, const grid_description& source,
                   const destination_extents& destination, const input_field& input, int in_ncid) {
    const int ncid = file.file.id();
    put_title(ncid, request.weights_title);

    int x = -1, y = -1, inx = -1, iny = -1, time = -1;
    check_netcdf(nc_def_dim(ncid, "x", destination.x, &x));
    check_netcdf(nc_def_dim(ncid, "y", destination.y, &y));
    check_netcdf(nc_def_dim(ncid, "inx", static_cast<std::size_t>(source.dims[0]), &inx));
    file.input_has_iny = source_has_iny(source);
    if (file.input_has_iny) {
        check_netcdf(nc_def_dim(ncid, "iny", static_cast<std::size_t>(source.dims[1]), &iny));
    }
    check_netcdf(nc_def_dim(ncid, "time", NC_UNLIMITED, &time));

    file.time_id = define_variable(ncid, "time", {time});
    if (input.time_id >= 0) {
        copy_time_attributes(input, in_ncid, ncid, file.time_id);
    }

    file.latitude_id = define_variable(ncid, "latitude", {y, x});
    put_units_degrees(ncid, file.latitude_id);
    file.longitude_id = define_variable(ncid, "longitude", {y, x});
    put_units_degrees(ncid, file.longitude_id);

    file.input_id = define_variable(ncid, "input",
                                    file.input_has_iny ? std::vector<int>{time, iny, inx}
                                                       : std::vector{time, inx});
    put_missing_value(ncid, file.input_id);

    file.var_id = define_variable(ncid, request.var, {time, y, x});
    put_missing_value(ncid, file.var_id);
    copy_variable_attributes(input, in_ncid, ncid, file.var_id);

    copy_global_attributes(input, in_ncid, ncid);
}

} // namespace

output_request make_output_request(const remap_inputs& config, const std::string& weights_title,
                                   bool announce) {
    output_request request;
    request.outfile = config.outfile;
    request.var = config.var;
    request.weights_title = weights_title;
    request.announce = announce;
    request.infile = config.infile;
    request.remap_wgt = config.remap_wgt;
    return request;
}

output_file define_output(const output_request& request, const weights_file& weights,
                          const input_field& input, netcdf_file input_file, std::ostream& out) {
    const grid_description& source = weights.source;
    const grid_description& target = weights.destination;
    const destination_extents destination = destination_layer(target);
    const std::size_t layer = destination.x * destination.y;
    require_extent(destination.x, "destination", "x");
    require_extent(destination.y, "destination", "y");
    require_extent(static_cast<std::size_t>(source.dims[0]), "source", "inx");
    require_values(target.center_lat.size(), layer, "the destination latitudes");
    require_values(target.center_lon.size(), layer, "the destination longitudes");
    refuse_own_input(request.outfile, request.infile, "input file");
    refuse_own_input(request.outfile, request.remap_wgt, "weights file");

    output_file file;
    file.file = netcdf_file::create(request.outfile);
    try {
        define_layout(file, request, source, destination, input, input_file.id());
        input_file.close();
        check_netcdf(nc_enddef(file.file.id()));
    } catch (...) {
        // Left as it is, the library would complete the header of a file without data.
        file.file.abort();
        throw;
    }
    const int ncid = file.file.id();
    if (request.announce) {
        print_line(out, "output file defined");
    }
    std::vector<double> degrees;
    allocate(degrees, layer, "the output coordinates");
    write_degrees(ncid, file.latitude_id, target.center_lat, degrees);
    write_degrees(ncid, file.longitude_id, target.center_lon, degrees);
    return file;
}

void write_time(const output_file& file, std::size_t level, double value) {
    const std::size_t start = level;
    const std::size_t count = 1;
    check_netcdf(nc_put_vara_double(file.file.id(), file.time_id, &start, &count, &value));
}

void write_field(const output_file& file, std::size_t level, const grid_description& destination,
                 std::span<const double> result) {
    const destination_extents layer = destination_layer(destination);
    require_values(result.size(), layer.x * layer.y, "the remapped level");
    const std::array<std::size_t, 3> start = {level, 0, 0};
    const std::array<std::size_t, 3> count = {1, layer.y, layer.x};
    check_netcdf(
        nc_put_vara_double(file.file.id(), file.var_id, start.data(), count.data(), result.data()));
}

void write_input(const output_file& file, std::size_t level, const grid_description& source,
                 std::span<const double> source_level) {
    const auto inx = static_cast<std::size_t>(source.dims[0]);
    const std::size_t iny = file.input_has_iny ? static_cast<std::size_t>(source.dims[1]) : 1;
    require_values(source_level.size(), inx * iny, "the source level");
    // The library reads as many entries of start and count as the variable has dimensions.
    const std::array<std::size_t, 3> start = {level, 0, 0};
    const std::array<std::size_t, 3> count = file.input_has_iny
                                                 ? std::array<std::size_t, 3>{1, iny, inx}
                                                 : std::array<std::size_t, 3>{1, inx, 0};
    check_netcdf(nc_put_vara_double(file.file.id(), file.input_id, start.data(), count.data(),
                                    source_level.data()));
}

} // namespace korva
