#include "output_file.hpp"

#include "allocate.hpp"
#include "byte_order.hpp"
#include "degree_conversion.hpp"
#include "exact_double.hpp"
#include "message.hpp"
#include "missing_value.hpp"
#include "netcdf_check.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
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

void put_missing_value(const netcdf_file& file, int varid, std::string_view var) {
    file.check(nc_put_att_double(file.id(), varid, "missing_value", NC_DOUBLE, 1, &missing_value),
               "write", {"attribute", "missing_value", var});
}

void put_units_degrees(const netcdf_file& file, int varid, std::string_view var) {
    constexpr std::string_view degrees = "degrees";
    file.check(nc_put_att_text(file.id(), varid, "units", degrees.size(), degrees.data()), "write",
               {"attribute", "units", var});
}

int define_variable(const netcdf_file& file, const std::string& name,
                    const std::vector<int>& dims) {
    int varid = -1;
    file.check(nc_def_var(file.id(), name.c_str(), NC_DOUBLE, static_cast<int>(dims.size()),
                          dims.data(), &varid),
               "define", {"variable", name});
    return varid;
}

int define_dimension(const netcdf_file& file, const char* name, std::size_t length) {
    int dimid = -1;
    file.check(nc_def_dim(file.id(), name, length, &dimid), "define", {"dimension", name});
    return dimid;
}

// The name of attribute number of variable varid; names says whose attribute names they are.
std::string attribute_name(const netcdf_file& file, int varid, int number,
                           const netcdf_item& names) {
    std::array<char, NC_MAX_NAME + 1> name{};
    file.check(nc_inq_attname(file.id(), varid, number, name.data()), "read", names);
    return name.data();
}

bool is_numeric(nc_type type) {
    return is_level_type(type) || type == NC_INT64 || type == NC_UINT64;
}

// The output time variable is NC_DOUBLE, and the library refuses a _FillValue of another type
// on it. A single numeric _FillValue of another type is therefore put as the same value in
// double precision (exact for the integer and float types of a time axis). Returns false when
// the attribute is not of that kind and is to be copied as it is.
bool put_fill_value_as_double(const netcdf_file& in, const input_field& input,
                              const netcdf_file& out, int out_varid) {
    const netcdf_item in_fill{"attribute", "_FillValue", input.time_name};
    nc_type type = NC_NAT;
    std::size_t length = 0;
    in.check(nc_inq_att(in.id(), input.time_id, "_FillValue", &type, &length), "read", in_fill);
    if (type == NC_DOUBLE || length != 1 || !is_numeric(type)) {
        return false;
    }
    double value = 0.0;
    in.check(nc_get_att_double(in.id(), input.time_id, "_FillValue", &value), "read", in_fill);
    out.check(nc_put_att_double(out.id(), out_varid, "_FillValue", NC_DOUBLE, 1, &value), "write",
              {"attribute", "_FillValue", "time"});
    return true;
}

// An attribute of the input file: its name, and the id and name of its variable (NC_GLOBAL
// and an empty name for a global attribute).
struct attribute_ref {
    int varid;
    std::string_view var;
    const std::string& name;

    netcdf_item item() const { return {"attribute", name, var}; }
};

// The length values of the attribute at, as the file stores them, read as T.
template <class T>
std::vector<T> stored_values(const netcdf_file& in, const attribute_ref& at, std::size_t length) {
    std::vector<T> values(length);
    in.check(nc_get_att(in.id(), at.varid, at.name.c_str(), values.data()), "read", at.item());
    return values;
}

// Puts the values of an integer attribute that the classic format has no type for, read as T,
// on out_varid of out: as ints where T is narrower than 32 bits, else as doubles where every
// value is one exactly. Returns the status of the write, or nothing where no classic type
// holds every value.
template <class T>
std::optional<int> put_integers(const netcdf_file& in, const attribute_ref& at, std::size_t length,
                                const netcdf_file& out, int out_varid) {
    const std::vector<T> values = stored_values<T>(in, at, length);
    if constexpr (sizeof(T) < 4) {
        const std::vector<int> ints(values.begin(), values.end());
        return nc_put_att_int(out.id(), out_varid, at.name.c_str(), NC_INT, length, ints.data());
    } else {
        if (!std::all_of(values.begin(), values.end(), [](T v) { return is_exact_double(v); })) {
            return std::nullopt;
        }
        const std::vector<double> doubles(values.begin(), values.end());
        return nc_put_att_double(out.id(), out_varid, at.name.c_str(), NC_DOUBLE, length,
                                 doubles.data());
    }
}

// Puts an attribute of one string as text on out_varid of out; returns the status of the
// write, or nothing for an attribute of several strings, which text does not hold.
std::optional<int> put_string(const netcdf_file& in, const attribute_ref& at, std::size_t length,
                              const netcdf_file& out, int out_varid) {
    if (length != 1) {
        return std::nullopt;
    }
    char* stored = nullptr;
    in.check(nc_get_att_string(in.id(), at.varid, at.name.c_str(), &stored), "read", at.item());
    const std::string text = stored != nullptr ? stored : "";
    nc_free_string(1, &stored);
    return nc_put_att_text(out.id(), out_varid, at.name.c_str(), text.size(), text.data());
}

// Copies the attribute at of the input file in to out_varid of the classic output file out. An
// attribute of a type the classic format lacks is written in the narrowest classic type that
// holds each of its values exactly: unsigned bytes and shorts as ints, unsigned ints and 64-bit
// integers as doubles (where each is one exactly), a single string as text; otherwise it is
// left out, with a line on lines that names it. Returns the status of the copy or the write.
int copy_attribute(const netcdf_file& in, const attribute_ref& at, const netcdf_file& out,
                   int out_varid, std::ostream& lines) {
    nc_type type = NC_NAT;
    std::size_t length = 0;
    in.check(nc_inq_att(in.id(), at.varid, at.name.c_str(), &type, &length), "read", at.item());
    std::optional<int> status;
    switch (type) {
    case NC_UBYTE:
        status = put_integers<unsigned char>(in, at, length, out, out_varid);
        break;
    case NC_USHORT:
        status = put_integers<unsigned short>(in, at, length, out, out_varid);
        break;
    case NC_UINT:
        status = put_integers<unsigned int>(in, at, length, out, out_varid);
        break;
    case NC_INT64:
        status = put_integers<long long>(in, at, length, out, out_varid);
        break;
    case NC_UINT64:
        status = put_integers<unsigned long long>(in, at, length, out, out_varid);
        break;
    case NC_STRING:
        status = put_string(in, at, length, out, out_varid);
        break;
    default:
        // The types of the classic format are copied as they are; the types a netCDF-4 file
        // defines itself have no classic counterpart.
        if (type >= NC_BYTE && type <= NC_DOUBLE) {
            return nc_copy_att(in.id(), at.varid, at.name.c_str(), out.id(), out_varid);
        }
        break;
    }
    if (!status) {
        print_line(lines, at.var.empty() ? "The global attribute " : "The attribute ", at.name,
                   at.var.empty() ? "" : " of the variable ", at.var, " is left out of ",
                   out.description(), ": no type of the classic format holds its values exactly");
        return NC_NOERR;
    }
    return *status;
}

// Copies every attribute of the input time variable. The copy itself is not checked: an
// attribute the output cannot take is left out and the run goes on.
void copy_time_attributes(const input_field& input, const netcdf_file& in, const netcdf_file& out,
                          int time_id, std::ostream& lines) {
    for (int number = 0; number < input.natts; ++number) {
        const std::string name = attribute_name(
            in, input.time_id, number, {"attribute names of the variable", input.time_name});
        if (name == "_FillValue" && put_fill_value_as_double(in, input, out, time_id)) {
            continue;
        }
        (void)copy_attribute(in, {input.time_id, input.time_name, name}, out, time_id, lines);
    }
}

// The files of a copy, as its failure names them: "the input file in.nc to the output file
// out.nc".
std::string copy_between(const netcdf_file& in, const netcdf_file& out) {
    return in.description() + " to " + out.description();
}

// Copies the attributes of the input variable except its fill and missing values: the data
// variable carries the program's own missing_value.
void copy_variable_attributes(const input_field& input, const std::string& var,
                              const netcdf_file& in, const netcdf_file& out, int var_id,
                              std::ostream& lines) {
    const std::string files = copy_between(in, out);
    for (int number = 0; number < input.nvaratts; ++number) {
        const std::string name =
            attribute_name(in, input.var_id, number, {"attribute names of the variable", var});
        if (name == "_FillValue" || name == "missing_value") {
            continue;
        }
        check_netcdf(copy_attribute(in, {input.var_id, var, name}, out, var_id, lines), "copy",
                     {"attribute", name, var}, files);
    }
}

// Copies the global attributes of the input file in their order; an input title replaces the
// weights file's.
void copy_global_attributes(const input_field& input, const netcdf_file& in, const netcdf_file& out,
                            std::ostream& lines) {
    const std::string files = copy_between(in, out);
    for (int number = 0; number < input.nglobatts; ++number) {
        const std::string name =
            attribute_name(in, NC_GLOBAL, number, {"names of the global attributes"});
        check_netcdf(copy_attribute(in, {NC_GLOBAL, {}, name}, out, NC_GLOBAL, lines), "copy",
                     {"attribute", name}, files);
    }
}

void put_title(const netcdf_file& file, const std::string& weights_title) {
    const std::size_t last = weights_title.find_last_not_of(' ');
    const std::size_t length = last == std::string::npos ? 0 : last + 1;
    file.check(nc_put_att_text(file.id(), NC_GLOBAL, "title", length, weights_title.data()),
               "write", {"attribute", "title"});
}

// Writes one coordinate variable: the centres of the layer in degrees, through the buffer
// degrees.
void write_degrees(const netcdf_file& file, int varid, const char* name,
                   const std::vector<double>& centres, std::vector<double>& degrees) {
    for (std::size_t c = 0; c < degrees.size(); ++c) {
        degrees[c] = radians_to_degrees(centres[c]);
    }
    file.check(nc_put_var_double(file.id(), varid, degrees.data()), "write", {"variable", name});
}

// Steps 2 to 8 of the definition: the title, the dimensions, the variables with their
// attributes, and the attributes copied from the input file in.
void define_layout(output_file& file, const output_request& request, const grid_description& source,
                   const destination_extents& destination, const input_field& input,
                   const netcdf_file& in, std::ostream& lines) {
    const netcdf_file& out = file.file;
    put_title(out, request.weights_title);

    const int x = define_dimension(out, "x", destination.x);
    const int y = define_dimension(out, "y", destination.y);
    const int inx = define_dimension(out, "inx", static_cast<std::size_t>(source.dims[0]));
    file.input_has_iny = source_has_iny(source);
    const int iny = file.input_has_iny
                        ? define_dimension(out, "iny", static_cast<std::size_t>(source.dims[1]))
                        : -1;
    const int time = define_dimension(out, "time", NC_UNLIMITED);

    file.time_id = define_variable(out, "time", {time});
    if (input.time_id >= 0) {
        copy_time_attributes(input, in, out, file.time_id, lines);
    }

    file.latitude_id = define_variable(out, "latitude", {y, x});
    put_units_degrees(out, file.latitude_id, "latitude");
    file.longitude_id = define_variable(out, "longitude", {y, x});
    put_units_degrees(out, file.longitude_id, "longitude");

    file.input_id = define_variable(out, "input",
                                    file.input_has_iny ? std::vector<int>{time, iny, inx}
                                                       : std::vector{time, inx});
    put_missing_value(out, file.input_id, "input");

    file.var_id = define_variable(out, request.var, {time, y, x});
    put_missing_value(out, file.var_id, request.var);
    copy_variable_attributes(input, request.var, in, out, file.var_id, lines);

    copy_global_attributes(input, in, out, lines);
}

} // namespace

output_request make_output_request(const remap_inputs& config, const std::string& weights_title,
                                   bool announce, std::vector<read_file> reads) {
    output_request request;
    request.outfile = config.outfile;
    request.var = config.var;
    request.weights_title = weights_title;
    request.announce = announce;
    request.reads = std::move(reads);
    return request;
}

output_file define_output(const output_request& request, const weights_file& weights,
                          const input_field& input, std::ostream& out) {
    const grid_description& source = weights.source;
    const grid_description& target = weights.destination;
    const destination_extents destination = destination_layer(target);
    const std::size_t layer = destination.x * destination.y;
    require_extent(destination.x, "destination", "x");
    require_extent(destination.y, "destination", "y");
    require_extent(static_cast<std::size_t>(source.dims[0]), "source", "inx");
    require_values(target.center_lat.size(), layer, "the destination latitudes");
    require_values(target.center_lon.size(), layer, "the destination longitudes");

    output_file file;
    file.staging = atomic_output(request.outfile, request.reads);
    file.file = netcdf_file::create(file.staging, "output file");
    file.var = request.var;
    try {
        {
            // The attributes copied are read from the input file.
            const crash_context reading(input.watch.crash_note());
            define_layout(file, request, source, destination, input, input.file, out);
        }
        // With fill values the library writes every variable, and every new record, once
        // with fill values before the values are written; every value of the file is written
        // anyway.
        int previous_mode = 0;
        file.file.check(nc_set_fill(file.file.id(), NC_NOFILL, &previous_mode),
                        "set the fill mode of");
        file.file.check(nc_enddef(file.file.id()), "end the definition of");
    } catch (...) {
        // Left as it is, the library would complete the header of a file without data.
        file.file.abort();
        throw;
    }
    if (request.announce) {
        print_line(out, "output file defined");
    }
    std::vector<double> degrees;
    allocate(degrees, layer, "the output coordinates");
    write_degrees(file.file, file.latitude_id, "latitude", target.center_lat, degrees);
    write_degrees(file.file, file.longitude_id, "longitude", target.center_lon, degrees);
    // The library writes the header, with no records yet, and the coordinates; the records
    // follow, and the number of records last.
    file.file.close();
    file.records = classic_records(file.staging.descriptor(), request.outfile);
    return file;
}

namespace {

// Puts the cells of share of values, which must be at least the cells of one layer, at their
// places in the record of level of variable varid.
void stage_values(output_file& file, int varid, std::size_t level, std::span<const double> values,
                  std::size_t layer, std::string_view what, work_share share) {
    require_values(values.size(), layer, what);
    const std::span<std::byte> place = file.records.values(varid, level);
    if (place.size() != layer * sizeof(double)) {
        throw std::logic_error("stage_values: a layer that is not the variable's");
    }
    const item_range cells = items_of(share, layer);
    copy_big_endian(values.subspan(cells.first, cells.end - cells.first),
                    place.data() + cells.first * sizeof(double));
}

} // namespace

void stage_record(output_file& file, std::size_t level, const grid_description& source,
                  std::span<const double> source_level, const grid_description& destination,
                  std::span<const double> result, work_share share) {
    const auto inx = static_cast<std::size_t>(source.dims[0]);
    const std::size_t iny = file.input_has_iny ? static_cast<std::size_t>(source.dims[1]) : 1;
    stage_values(file, file.input_id, level, source_level, inx * iny, "the source level", share);
    const destination_extents layer = destination_layer(destination);
    stage_values(file, file.var_id, level, result, layer.x * layer.y, "the remapped level", share);
}

void write_record(output_file& file, std::size_t level, double time) {
    copy_big_endian(std::span<const double>(&time, 1),
                    file.records.values(file.time_id, level).data());
    file.records.write(level);
}

void close_output(output_file& file) {
    file.records.finish();
    file.staging.commit();
}

} // namespace korva
