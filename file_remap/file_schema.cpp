/*
 * Reads the structure of an open netCDF file into plain structs, so that later steps can plan
 * without the library. read_schema fetches the format first, refuses groups, then reads
 * dimensions, variables and global attributes. That order matters: read_variable needs the format
 * to know whether to ask for storage, and the dimension map to turn the library's ids into
 * positions in the schema. The status of each reading call goes through the file's check, with an
 * item that says what was being read.
 */
#include "file_schema.hpp"

#include "input_read.hpp"
#include "netcdf_check.hpp"
#include "stop.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace korva {

namespace {

std::string name_of(const std::array<char, NC_MAX_NAME + 1>& name) {
    // The conversion ends at the first null character, which leaves the zeroed rest of the buffer
    // out of the string.
    return name.data();
}

// The attribute number of variable varid (NC_GLOBAL for the file's own), of the variable owner.
schema_attribute read_attribute(const netcdf_file& file, int varid, int number,
                                std::string_view owner) {
    // The library numbers attributes but reads them by name, so the name is looked up first and
    // used in the calls that follow.
    const int ncid = file.id();
    std::array<char, NC_MAX_NAME + 1> name{};
    file.check(nc_inq_attname(ncid, varid, number, name.data()), "read",
               owner.empty() ? netcdf_item{"names of the global attributes"}
                             : netcdf_item{"attribute names of the variable", owner});
    schema_attribute attribute;
    attribute.name = name_of(name);
    const netcdf_item item{"attribute", attribute.name, owner};
    file.check(nc_inq_att(ncid, varid, name.data(), &attribute.type, &attribute.length), "read",
               item);
    if (attribute.type == NC_CHAR) {
        // Stored text has no terminating null, so the string gets exactly the stored length.
        std::string text(attribute.length, '\0');
        file.check(nc_get_att_text(ncid, varid, name.data(), text.data()), "read", item);
        attribute.text = std::move(text);
    } else if (attribute.type == NC_STRING && attribute.length == 1) {
        // The library allocates this string. It is copied before it is freed, and a null one
        // becomes an empty text. An attribute of several strings gets no text and no numbers, only
        // its type and length.
        char* stored = nullptr;
        file.check(nc_get_att_string(ncid, varid, name.data(), &stored), "read", item);
        attribute.text = stored != nullptr ? stored : "";
        nc_free_string(1, &stored);
    } else if (attribute.type >= NC_BYTE && attribute.type <= NC_UINT64 &&
               attribute.type != NC_CHAR && attribute.type != NC_STRING) {
        // A 64-bit integer beyond 2^53 may be rounded here, since a double has 53 bits of
        // precision.
        attribute.numbers.resize(attribute.length);
        file.check(nc_get_att_double(ncid, varid, name.data(), attribute.numbers.data()), "read",
                   item);
    }
    return attribute;
}

std::vector<schema_attribute> read_attributes(const netcdf_file& file, int varid, int count,
                                              std::string_view owner) {
    std::vector<schema_attribute> attributes;
    for (int number = 0; number < count; ++number) {
        attributes.push_back(read_attribute(file, varid, number, owner));
    }
    return attributes;
}

std::vector<schema_dimension> read_dimensions(const netcdf_file& file) {
    const int ncid = file.id();
    int count = 0;
    // With a null array the call gives only the count, which sizes the array for the second call.
    // The final 0 leaves out the dimensions of parent groups.
    file.check(nc_inq_dimids(ncid, &count, nullptr, 0), "read", {"dimensions"});
    std::vector<int> ids(static_cast<std::size_t>(count));
    file.check(nc_inq_dimids(ncid, &count, ids.data(), 0), "read", {"dimensions"});
    int unlimited_count = 0;
    file.check(nc_inq_unlimdims(ncid, &unlimited_count, nullptr), "read", {"unlimited dimensions"});
    std::vector<int> unlimited(static_cast<std::size_t>(unlimited_count));
    file.check(nc_inq_unlimdims(ncid, &unlimited_count, unlimited.data()), "read",
               {"unlimited dimensions"});
    std::vector<schema_dimension> dims;
    for (const int id : ids) {
        std::array<char, NC_MAX_NAME + 1> name{};
        schema_dimension dim;
        file.check(nc_inq_dim(ncid, id, name.data(), &dim.length), "read", {"dimensions"});
        dim.name = name_of(name);
        dim.id = id;
        // A netCDF-4 file may have several unlimited dimensions, so each id is looked up in a
        // list.
        dim.unlimited = std::find(unlimited.begin(), unlimited.end(), id) != unlimited.end();
        dims.push_back(std::move(dim));
    }
    return dims;
}

// The netCDF-4 classic model limits what a file may declare, but it is HDF5 on disk too, with
// chunks and compression.
bool hdf5_format(int format) {
    return format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC;
}

schema_storage read_storage(const netcdf_file& file, const schema_variable& var) {
    schema_storage storage;
    const netcdf_item item{"storage of the variable", var.name};
    int kind = 0;
    // The library writes one extent per dimension, so the vector must have its full size before
    // the call.
    std::vector<std::size_t> chunks(var.dims.size());
    file.check(nc_inq_var_chunking(file.id(), var.id, &kind, chunks.data()), "read", item);
    if (kind == NC_CHUNKED) {
        storage.chunks = std::move(chunks);
    }
    int deflate = 0;
    file.check(
        nc_inq_var_deflate(file.id(), var.id, &storage.shuffle, &deflate, &storage.deflate_level),
        "read", item);
    // The level is forced to 0 without compression, so that the level alone tells whether a
    // variable is compressed.
    if (deflate == 0) {
        storage.deflate_level = 0;
    }
    return storage;
}

schema_variable read_variable(const netcdf_file& file, int varid, int format,
                              const std::map<int, std::size_t>& dim_index) {
    const int ncid = file.id();
    std::array<char, NC_MAX_NAME + 1> name{};
    int ndims = 0, natts = 0;
    std::array<int, NC_MAX_VAR_DIMS> dimids{};
    schema_variable var;
    var.id = varid;
    file.check(nc_inq_var(ncid, varid, name.data(), &var.type, &ndims, dimids.data(), &natts),
               "read", {"variables"});
    var.name = name_of(name);
    // User-defined types have numbers above the atomic ones. Stopping here keeps them from the
    // type and attribute reads below.
    if (var.type > NC_MAX_ATOMIC_TYPE) {
        throw Stop("The variable " + var.name + " of " + file.description() +
                   " has a type of its own, which korva_remap does not copy");
    }
    for (int d = 0; d < ndims; ++d) {
        // Ids need not be consecutive: if the file's are 0, 2 and 5, the map gives 0, 1 and 2, and
        // a variable on ids 2 and 5 gets dims {1, 2}. An id that is not in the map makes at()
        // throw.
        var.dims.push_back(dim_index.at(dimids[static_cast<std::size_t>(d)]));
    }
    var.attributes = read_attributes(file, varid, natts, var.name);
    var.read_type = read_type(file, varid, var.name);
    if (is_level_type(var.read_type)) {
        // Only _FillValue is passed on, so the first value of the rule can stand for it.
        constexpr std::array<const char*, 1> fill{"_FillValue"};
        const data_missing rule = read_missing_rule(file, varid, var.name, var.read_type, fill);
        if (!rule.values.empty()) {
            var.fill_value = rule.values.front();
        } else if (rule.nan) {
            // The rule reports NaN by a flag apart from its list of values, so it is turned back
            // into a value here.
            var.fill_value = std::numeric_limits<double>::quiet_NaN();
        }
    }
    if (hdf5_format(format)) {
        var.storage = read_storage(file, var);
    }
    return var;
}

} // namespace

// The pointer leads into the attributes vector and is valid only while that vector is unchanged.
const schema_attribute* schema_variable::attribute(std::string_view name) const {
    for (const schema_attribute& a : attributes) {
        if (a.name == name) {
            return &a;
        }
    }
    return nullptr;
}

std::optional<std::string> schema_variable::text(std::string_view name) const {
    const schema_attribute* found = attribute(name);
    // A missing attribute and a numeric one give the same result, none.
    return found != nullptr ? found->text : std::nullopt;
}

std::optional<std::size_t> file_schema::variable(std::string_view name) const {
    for (std::size_t v = 0; v < variables.size(); ++v) {
        if (variables[v].name == name) {
            return v;
        }
    }
    return std::nullopt;
}

std::string type_name(nc_type type) {
    // The position in the table is the library's type number, NC_BYTE being 1 and NC_STRING 12;
    // the empty first entry fills position 0.
    constexpr std::array<const char*, 13> names{"",      "byte",   "char",  "short",  "int",
                                                "float", "double", "ubyte", "ushort", "uint",
                                                "int64", "uint64", "string"};
    return type >= 1 && type <= NC_STRING ? names[static_cast<std::size_t>(type)] : "of its own";
}

file_schema read_schema(const netcdf_file& file) {
    const int ncid = file.id();
    file_schema schema;
    file.check(nc_inq_format(ncid, &schema.format), "read", {"format"});
    int groups = 0;
    file.check(nc_inq_grps(ncid, &groups, nullptr), "read", {"groups"});
    if (groups > 0) {
        throw Stop("The input file " + file.path() +
                   " holds groups: korva_remap remaps files of one group");
    }
    schema.dims = read_dimensions(file);
    std::map<int, std::size_t> dim_index;
    for (std::size_t d = 0; d < schema.dims.size(); ++d) {
        dim_index[schema.dims[d].id] = d;
    }
    int nvars = 0;
    file.check(nc_inq_nvars(ncid, &nvars), "count", {"variables"});
    // Variable ids run from 0 without gaps, so a variable's index in the schema equals its id.
    for (int varid = 0; varid < nvars; ++varid) {
        schema.variables.push_back(read_variable(file, varid, schema.format, dim_index));
    }
    int natts = 0;
    file.check(nc_inq_natts(ncid, &natts), "count", {"global attributes"});
    schema.attributes = read_attributes(file, NC_GLOBAL, natts, {});
    return schema;
}

} // namespace korva
