/*
 * Decides from the plan and the input's schema whether an output format can hold the planned
 * output, and stops with a message when it cannot. Types and dimension rules are tested before
 * sizes, because the size arithmetic counts on an unlimited dimension being a variable's first. On
 * a failure the same tests run again for other formats, to name one that works.
 */
#include "format_limits.hpp"

#include "classic_layout.hpp"

#include "remap_options.hpp"
#include "stop.hpp"

#include <netcdf.h>

#include <cstdint>

namespace korva {

namespace {

// All formats but netcdf4 allow one unlimited dimension at most, and only as the first of a
// variable.
bool classic_model(output_format format) {
    return format != output_format::netcdf4;
}

bool holds_type(output_format format, nc_type type) {
    if (type >= NC_BYTE && type <= NC_DOUBLE) {
        return true;
    }
    // These are the unsigned types and the 64-bit integers. NC_STRING lies above this range and is
    // left to netcdf4 alone.
    if (type >= NC_UBYTE && type <= NC_UINT64) {
        return format == output_format::data64 || format == output_format::netcdf4;
    }
    return format == output_format::netcdf4;
}

// What the type of the attribute a of the variable v (of the plan, or none for a global one)
// is, when the output copies it from the input.
std::optional<nc_type> copied_type(const file_schema& schema, const planned_variable* v,
                                   const planned_attribute& a) {
    // Coordinates must leave here: they are made from no input variable, so their input index
    // means nothing and must not reach the lookup below.
    if (a.text || a.number || (v != nullptr && v->role == variable_role::coordinate)) {
        return std::nullopt;
    }
    if (v != nullptr) {
        if (const schema_attribute* in = schema.variables[v->input].attribute(a.name)) {
            return in->type;
        }
        return std::nullopt;
    }
    for (const schema_attribute& in : schema.attributes) {
        if (in.name == a.name) {
            return in.type;
        }
    }
    return std::nullopt;
}

std::optional<std::string> lacked_type(const file_schema& schema, const file_plan& plan,
                                       output_format format, const std::string& file) {
    // This ending closes each message of the function, whether it names a type or a dimension.
    const std::string lacks =
        ", which the format " + std::string(format_word(format)) + " does not hold";
    for (const planned_variable& v : plan.variables) {
        if (!holds_type(format, v.type)) {
            return "The variable " + v.name + " of " + file + " is of the type " +
                   type_name(v.type) + lacks;
        }
        for (const planned_attribute& a : v.attributes) {
            const std::optional<nc_type> type = copied_type(schema, &v, a);
            if (type && !holds_type(format, *type)) {
                return "The attribute " + a.name + " of the variable " + v.name + " of " + file +
                       " is of the type " + type_name(*type) + lacks;
            }
        }
    }
    for (const planned_attribute& a : plan.attributes) {
        const std::optional<nc_type> type = copied_type(schema, nullptr, a);
        if (type && !holds_type(format, *type)) {
            return "The global attribute " + a.name + " of " + file + " is of the type " +
                   type_name(*type) + lacks;
        }
    }
    // The rules below concern unlimited dimensions, which netcdf4 allows in any number and
    // position.
    if (!classic_model(format)) {
        return std::nullopt;
    }
    std::size_t unlimited = 0;
    for (const planned_dimension& d : plan.dims) {
        unlimited += d.unlimited ? 1 : 0;
    }
    if (unlimited > 1) {
        return "The output of " + file + " would have " + std::to_string(unlimited) +
               " unlimited dimensions" + lacks;
    }
    for (const planned_variable& v : plan.variables) {
        // The search starts at the second dimension: (time, lat) with time unlimited passes, while
        // (lat, time) is reported.
        for (std::size_t d = 1; d < v.dims.size(); ++d) {
            if (plan.dims[v.dims[d]].unlimited) {
                return "The variable " + v.name + " of " + file + " has the unlimited dimension " +
                       plan.dims[v.dims[d]].name + " after its first" + lacks;
            }
        }
    }
    return std::nullopt;
}

// The bytes of the variable v, or of one of its records for a record variable.
std::uint64_t variable_bytes(const file_plan& plan, const planned_variable& v, bool record) {
    std::uint64_t bytes = classic_type_size(static_cast<std::uint64_t>(v.type));
    // A record is one step of the unlimited first dimension, so that dimension is skipped. For
    // 8-byte values on (time, 180, 360) a record takes 180 * 360 * 8 = 518400 bytes. A variable
    // without dimensions takes the size of one value.
    for (std::size_t d = record ? 1 : 0; d < v.dims.size(); ++d) {
        bytes *= plan.dims[v.dims[d]].length;
    }
    return bytes;
}

std::optional<std::string> lacked_size(const file_plan& plan, output_format format,
                                       const std::string& file) {
    if (format != output_format::classic && format != output_format::offset64) {
        return std::nullopt;
    }
    const std::uint64_t most = format == output_format::classic ? (std::uint64_t{1} << 31) - 4
                                                                : (std::uint64_t{1} << 32) - 4;
    const std::string does_not_fit = "The output of " + file + " does not fit the format " +
                                     std::string(format_word(format)) + ": its variable ";
    const auto is_record = [&](const planned_variable& v) {
        return !v.dims.empty() && plan.dims[v.dims[0]].unlimited;
    };
    // This must be known before the fixed variables are walked, since the last of them may exceed
    // the limit only when no record variable follows.
    bool records = false;
    for (const planned_variable& v : plan.variables) {
        records = records || is_record(v);
    }
    // Fixed variables first, then the record variables, as the file lays them out.
    std::uint64_t offset = 0;
    for (const bool record : {false, true}) {
        // The last variable of this pass is found beforehand and recognised below by its address
        // in the plan.
        const planned_variable* last = nullptr;
        for (const planned_variable& v : plan.variables) {
            last = is_record(v) == record ? &v : last;
        }
        for (const planned_variable& v : plan.variables) {
            if (is_record(v) != record) {
                continue;
            }
            const std::uint64_t bytes = variable_bytes(plan, v, record);
            // Only a start offset has to be stored, so an oversized variable does no harm where
            // nothing is laid out after it. A last record variable of 3000000000 bytes a record
            // passes in classic, but is reported when another record variable follows it.
            if (bytes > most && (&v != last || (!record && records))) {
                return does_not_fit + v.name + " takes " + std::to_string(bytes) +
                       (record ? " bytes a record" : " bytes") + ", more than the " +
                       std::to_string(most) + " that only the last " +
                       (record ? "record variable" : "fixed variable of a file without records") +
                       " may exceed";
            }
            const std::uint64_t addressed = (std::uint64_t{1} << 31) - 1;
            // The offset is still where this variable starts, as its own bytes are added
            // afterwards. After two variables of 1500000000 bytes each, the second starts in
            // range, but a third would start at 3000000000 and is reported.
            if (format == output_format::classic && offset > addressed) {
                return does_not_fit + v.name + " would start after " + std::to_string(offset) +
                       " bytes, beyond the " + std::to_string(addressed) +
                       " that the format addresses";
            }
            // Each variable is padded to a multiple of 4 bytes, so 5 bytes take up 8. Record
            // variables add one record each, which gives their starts within the first record.
            offset += (bytes + 3) / 4 * 4;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> what_the_format_lacks(const file_schema& schema, const file_plan& plan,
                                                 output_format format, const std::string& file) {
    if (std::optional<std::string> lacked = lacked_type(schema, plan, format, file)) {
        return lacked;
    }
    return lacked_size(plan, format, file);
}

void refuse_what_the_format_lacks(const file_schema& schema, const file_plan& plan,
                                  output_format format, const std::string& file) {
    const std::optional<std::string> lacked = what_the_format_lacks(schema, plan, format, file);
    if (!lacked) {
        return;
    }
    // The order decides the advice, as the first format that holds the output is named. The search
    // succeeds at netcdf4 at the latest, since none of the tests above finds anything lacking
    // there.
    for (const output_format larger :
         {output_format::offset64, output_format::data64, output_format::netcdf4}) {
        if (larger != format && !what_the_format_lacks(schema, plan, larger, file)) {
            throw Stop(*lacked + ": use --format " + std::string(format_word(larger)));
        }
    }
    throw Stop(*lacked);
}

} // namespace korva
