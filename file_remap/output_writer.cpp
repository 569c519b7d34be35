/*
 * Lays out a remapped netCDF file and writes the parts that need no remapping: the destination's
 * coordinates and the variables copied as they are. define_output runs first, while the output is
 * in define mode, and returns the ids given to the planned dimensions and variables. Ending the
 * definition there is what lets write_coordinate and value_copier::copy write values afterwards,
 * each into the variable whose id it is passed. The copier's buffer is the only state kept between
 * calls.
 */
#include "output_writer.hpp"

#include "allocate.hpp"
#include "netcdf_check.hpp"

#include <netcdf.h>

#include <algorithm>

namespace korva {

namespace {

// The most bytes of one slab of a copy: small beside the levels, large enough that a copy takes
// few calls.
constexpr std::size_t copy_bytes = std::size_t{4} << 20;

// Writes the text if there is one, else the number, else copies the input's attribute of that name
// with its type and length. A number becomes a float for a float variable and a double for any
// other type.
void put_attribute(const netcdf_file& in, int in_varid, const netcdf_file& out, int varid,
                   const std::string& var, nc_type type, const planned_attribute& a) {
    const netcdf_item item{"attribute", a.name, var};
    const char* name = a.name.c_str();
    if (a.text) {
        out.check(nc_put_att_text(out.id(), varid, name, a.text->size(), a.text->data()), "write",
                  item);
    } else if (a.number && type == NC_FLOAT) {
        const auto value = static_cast<float>(*a.number);
        out.check(nc_put_att_float(out.id(), varid, name, NC_FLOAT, 1, &value), "write", item);
    } else if (a.number) {
        out.check(nc_put_att_double(out.id(), varid, name, NC_DOUBLE, 1, &*a.number), "write",
                  item);
    } else {
        check_netcdf(nc_copy_att(in.id(), in_varid, name, out.id(), varid), "copy", item,
                     in.description() + " to " + out.description());
    }
}

// The dimensions must be defined already: v.dims holds indices in the plan, which ids.dims turns
// into netCDF ids, so {2, 0} with ids.dims {5, 6, 7} becomes {7, 5}.
int define_variable(const netcdf_file& in, const file_schema& schema, const planned_variable& v,
                    const output_ids& ids, const netcdf_file& out, output_format format) {
    std::vector<int> dimids;
    for (const std::size_t d : v.dims) {
        dimids.push_back(ids.dims[d]);
    }
    const netcdf_item item{"variable", v.name};
    int varid = -1;
    out.check(nc_def_var(out.id(), v.name.c_str(), v.type, static_cast<int>(dimids.size()),
                         dimids.data(), &varid),
              "define", item);
    if (hdf5_based(format)) {
        const schema_storage& storage = v.storage;
        if (!storage.chunks.empty()) {
            out.check(nc_def_var_chunking(out.id(), varid, NC_CHUNKED, storage.chunks.data()),
                      "define the chunks of", item);
        }
        // Shuffle can be set without deflate: shuffle 1 at level 0 passes the deflate flag 0.
        if (storage.shuffle != 0 || storage.deflate_level > 0) {
            out.check(nc_def_var_deflate(out.id(), varid, storage.shuffle,
                                         storage.deflate_level > 0 ? 1 : 0, storage.deflate_level),
                      "define the compression of", item);
        }
    }
    // A coordinate comes from the destination grid, not from an input variable, so v.input is not
    // looked up for it.
    const int in_varid =
        v.role == variable_role::coordinate ? NC_GLOBAL : schema.variables[v.input].id;
    for (const planned_attribute& a : v.attributes) {
        put_attribute(in, in_varid, out, varid, v.name, v.type, a);
    }
    return varid;
}

} // namespace

output_ids define_output(const netcdf_file& in, const file_schema& schema, const file_plan& plan,
                         netcdf_file& out, output_format format) {
    output_ids ids;
    try {
        for (const planned_dimension& dim : plan.dims) {
            int dimid = -1;
            out.check(nc_def_dim(out.id(), dim.name.c_str(),
                                 dim.unlimited ? NC_UNLIMITED : dim.length, &dimid),
                      "define", {"dimension", dim.name});
            ids.dims.push_back(dimid);
        }
        for (const planned_variable& v : plan.variables) {
            ids.vars.push_back(define_variable(in, schema, v, ids, out, format));
        }
        for (const planned_attribute& a : plan.attributes) {
            put_attribute(in, NC_GLOBAL, out, NC_GLOBAL, {}, NC_CHAR, a);
        }
        // Set before nc_enddef, which in the classic formats would otherwise fill the variables of
        // fixed size. A value that is never written then has undefined content.
        int previous_mode = 0;
        out.check(nc_set_fill(out.id(), NC_NOFILL, &previous_mode), "set the fill mode of");
        out.check(nc_enddef(out.id()), "end the definition of");
    } catch (...) {
        out.abort();
        throw;
    }
    return ids;
}

// The result refers into coordinates, which must outlive its use.
const std::vector<double>& coordinate_values(destination_item item,
                                             const destination_coordinates& coordinates) {
    switch (item) {
    case destination_item::lat:
        return coordinates.lat;
    case destination_item::lon:
        return coordinates.lon;
    case destination_item::lat_bounds:
        return coordinates.lat_bounds;
    case destination_item::lon_bounds:
        break;
    }
    return coordinates.lon_bounds;
}

void write_coordinate(const netcdf_file& out, int varid, const planned_variable& v,
                      const destination_coordinates& coordinates) {
    // No length is passed: the library reads as many doubles as the variable's dimensions multiply
    // to, so the vector must hold that many.
    out.check(nc_put_var_double(out.id(), varid, coordinate_values(v.item, coordinates).data()),
              "write", {"variable", v.name});
}

// Both files are addressed by the same indices and the values pass untyped, so the output variable
// must have the input's type and order of dimensions. A record needs a variable of at least one
// dimension.
void value_copier::copy(const netcdf_file& in, const schema_variable& var,
                        const file_schema& schema, const netcdf_file& out, int out_varid,
                        std::optional<std::size_t> record) {
    const std::size_t n = var.dims.size();
    std::vector<std::size_t> start(n, 0), count(n);
    for (std::size_t d = 0; d < n; ++d) {
        count[d] = schema.dims[var.dims[d]].length;
    }
    if (record) {
        start[0] = *record;
        count[0] = 1;
    }
    if (std::find(count.begin(), count.end(), 0) != count.end()) {
        return;
    }
    const netcdf_item item{"variable", var.name};
    std::size_t size = sizeof(char*);
    if (var.type != NC_STRING) {
        in.check(nc_inq_type(in.id(), var.type, nullptr, &size), "read",
                 {"type of the variable", var.name});
    }
    // Slabs of the last dimensions whole, of the one before them split into steps, and one
    // index of each dimension before that.
    const std::size_t budget = std::max<std::size_t>(1, copy_bytes / size);
    // For doubles of 10 x 1000 x 1000 the budget is 524288 values: inner becomes 1000, the middle
    // dimension is split (whole is 2) and step is 524, so each index of the first dimension takes
    // slabs of 524 and 476 rows. Where everything fits, whole ends at 0 and one slab does.
    std::size_t whole = n, inner = 1;
    while (whole > 0 && inner * count[whole - 1] <= budget) {
        inner *= count[--whole];
    }
    const std::size_t step = whole > 0 ? std::max<std::size_t>(1, budget / inner) : 1;
    // Rounded up to whole doubles: 5 bytes take one.
    const std::size_t words =
        (std::min(step, whole > 0 ? count[whole - 1] : 1) * inner * size + 7) / 8;
    if (buffer_.size() < words) {
        allocate(buffer_, words, "a slab of the copy of " + var.name);
    }
    std::vector<std::size_t> offset(n, 0), slab_start(start), slab_count(count);
    while (true) {
        for (std::size_t d = 0; d + 1 < whole; ++d) {
            slab_start[d] = start[d] + offset[d];
            slab_count[d] = 1;
        }
        if (whole > 0) {
            slab_start[whole - 1] = start[whole - 1] + offset[whole - 1];
            slab_count[whole - 1] = std::min(step, count[whole - 1] - offset[whole - 1]);
        }
        in.check(nc_get_vara(in.id(), var.id, slab_start.data(), slab_count.data(), buffer_.data()),
                 "read", item);
        const int status =
            nc_put_vara(out.id(), out_varid, slab_start.data(), slab_count.data(), buffer_.data());
        // The library allocated these strings. They are freed before status is checked, as a check
        // that throws would leak them.
        if (var.type == NC_STRING) {
            std::size_t values = 1;
            for (const std::size_t c : slab_count) {
                values *= c;
            }
            nc_free_string(values, reinterpret_cast<char**>(buffer_.data()));
        }
        out.check(status, "write", item);
        // The next slab: the split dimension by a step, the ones before it by one.
        std::size_t d = whole;
        // Counts like an odometer: a dimension that reaches its end goes back to 0 and carries
        // into the one before it, and a carry out of the first ends the copy.
        while (d > 0) {
            --d;
            offset[d] += d + 1 == whole ? step : 1;
            if (offset[d] < count[d]) {
                break;
            }
            offset[d] = 0;
            if (d == 0) {
                return;
            }
        }
        if (whole == 0) {
            return;
        }
    }
}

} // namespace korva
