/*
 * Carries netCDF files into plain nc_model data and back. read_model checks each library call with
 * nc_ok, while write_model goes on past refusals and marks refused dimensions and variables with
 * -1, so that what depends on them is skipped. Both rely on positions: a variable's dims are
 * indices into the model's dims, and the id lists of the writer run parallel to the model's lists.
 * Models built by hand need their dimensions added before the variables over them, and a variable
 * before its attributes. A truncation is applied last, to the closed file.
 */
#include "nc_model.hpp"

#include "nc_ok.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

namespace korva::fuzz {

namespace {

// The writer writes the values of variables of up to this many values; larger ones stay
// unwritten (the file is not prefilled), so that huge dimensions give small files.
constexpr std::size_t largest_written = std::size_t{1} << 16;

nc_attribute read_attribute(int ncid, int varid, int number) {
    // The extra character holds the terminating zero of a name of full length.
    std::array<char, NC_MAX_NAME + 1> name{};
    testing::nc_ok(nc_inq_attname(ncid, varid, number, name.data()), "nc_inq_attname");
    nc_attribute att;
    att.name = name.data();
    std::size_t length = 0;
    testing::nc_ok(nc_inq_att(ncid, varid, att.name.c_str(), &att.type, &length), "nc_inq_att");
    if (att.type == NC_CHAR) {
        // The library adds no terminating zero to attribute text, so the string gets its exact
        // length first and keeps any zero bytes stored in the file.
        att.text.resize(length);
        testing::nc_ok(nc_get_att_text(ncid, varid, att.name.c_str(), att.text.data()), "text");
    } else {
        att.numbers.resize(length);
        testing::nc_ok(nc_get_att_double(ncid, varid, att.name.c_str(), att.numbers.data()),
                       "number");
    }
    return att;
}

std::vector<nc_attribute> read_attributes(int ncid, int varid) {
    int count = 0;
    // With NC_GLOBAL as varid this counts the global attributes, so one function serves the file
    // and its variables.
    testing::nc_ok(nc_inq_varnatts(ncid, varid, &count), "nc_inq_varnatts");
    std::vector<nc_attribute> atts;
    for (int a = 0; a < count; ++a) {
        atts.push_back(read_attribute(ncid, varid, a));
    }
    return atts;
}

// The results are dropped on purpose: an attribute the library refuses is merely missing from the
// file, and the writing goes on.
void put_attribute(int ncid, int varid, const nc_attribute& att) {
    if (att.type == NC_CHAR) {
        (void)nc_put_att_text(ncid, varid, att.name.c_str(), att.text.size(), att.text.data());
    } else if (att.type == NC_STRING) {
        // The library takes an array of C strings, so the text ends at its first zero byte.
        // "KORVA" with two zero bytes is written as 7 characters under NC_CHAR but as 5 here.
        const char* text = att.text.c_str();
        (void)nc_put_att_string(ncid, varid, att.name.c_str(), 1, &text);
    } else {
        (void)nc_put_att_double(ncid, varid, att.name.c_str(), att.type, att.numbers.size(),
                                att.numbers.data());
    }
}

// A fill value is one value of its variable's type: the library refuses one of another type,
// but when one replaces another in a netCDF-4 file with a different type or length, it writes
// beyond the value it holds (netCDF 4.9.0). Fill values that do not fit are left out.
bool fits_as_fill_value(const nc_attribute& att, const nc_variable& v) {
    // The number of values the attribute would be written with, by the same three branches as in
    // put_attribute; a change there needs one here. The text "ab" counts as 2 and so does not fit
    // an NC_CHAR variable.
    const std::size_t count = att.type == NC_CHAR     ? att.text.size()
                              : att.type == NC_STRING ? 1
                                                      : att.numbers.size();
    return att.type == v.type && count == 1;
}

void cut(const std::filesystem::path& path, const nc_truncation& truncation) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return;
    }
    // Cutting from the end stops at an empty file instead of wrapping below zero: 1000 bytes less
    // 40 leave 960. The fraction divides first, so 1000 bytes with amount 128 keep 3 * 128 = 384,
    // and a file under 256 bytes keeps nothing.
    const std::uintmax_t kept = truncation.from_end
                                    ? size - std::min<std::uintmax_t>(size, truncation.amount)
                                    : size / 256 * std::min<std::size_t>(truncation.amount, 255);
    std::filesystem::resize_file(path, kept, error);
}

} // namespace

void nc_model::add_dim(const std::string& name, std::size_t length, bool unlimited) {
    dims.push_back({name, length, unlimited});
}

// Names are turned into indices at once, so a later rename of a dimension does not detach the
// variable. An unknown name throws before anything is added to vars.
void nc_model::add_var(const std::string& name, nc_type type,
                       const std::vector<std::string>& dim_names, std::vector<double> values) {
    nc_variable v{name, type, {}, {}, std::move(values)};
    for (const std::string& d : dim_names) {
        const auto found = std::find_if(dims.begin(), dims.end(),
                                        [&](const nc_dimension& dim) { return dim.name == d; });
        if (found == dims.end()) {
            throw std::invalid_argument("no dimension " + d);
        }
        v.dims.push_back(static_cast<std::size_t>(found - dims.begin()));
    }
    vars.push_back(std::move(v));
}

void nc_model::add_text_att(const std::string& var, const std::string& name,
                            const std::string& text) {
    // An empty var means the global attributes; otherwise the variable must already be in the
    // model.
    std::vector<nc_attribute>& atts = var.empty() ? global_atts : find_var(var)->atts;
    atts.push_back({name, NC_CHAR, text, {}});
}

void nc_model::add_number_att(const std::string& var, const std::string& name, nc_type type,
                              std::vector<double> numbers) {
    std::vector<nc_attribute>& atts = var.empty() ? global_atts : find_var(var)->atts;
    atts.push_back({name, type, {}, std::move(numbers)});
}

std::size_t nc_model::value_count(const nc_variable& v) const {
    // A variable without dimensions is a scalar and holds one value.
    std::size_t count = 1;
    for (const std::size_t d : v.dims) {
        // An index past the end counts as length 0, so such a variable has no values.
        const std::size_t length = d < dims.size() ? dims[d].length : 0;
        // The product stops at the largest size_t instead of wrapping: 2147483648 * 2147483648 * 4
        // is 2^64, which would come out as 0 and pass for an empty variable. A zero length met
        // before the overflow still gives 0.
        if (length != 0 && count > std::numeric_limits<std::size_t>::max() / length) {
            return std::numeric_limits<std::size_t>::max();
        }
        count *= length;
    }
    return count;
}

const nc_variable* nc_model::find_var(const std::string& name) const {
    const auto found = std::find_if(vars.begin(), vars.end(),
                                    [&](const nc_variable& v) { return v.name == name; });
    return found == vars.end() ? nullptr : &*found;
}

nc_variable* nc_model::find_var(const std::string& name) {
    // Dropping const is allowed here because this overload runs only on a model that is not const.
    return const_cast<nc_variable*>(std::as_const(*this).find_var(name));
}

nc_model read_model(const std::filesystem::path& path) {
    int ncid = 0;
    testing::nc_ok(nc_open(path.c_str(), NC_NOWRITE, &ncid), "nc_open " + path.string());
    nc_model model;
    int format = 0;
    testing::nc_ok(nc_inq_format(ncid, &format), "nc_inq_format");
    // The mode is the one that creates the format found, so that writing the model back keeps it.
    // A format not named here gets plain NC_CLOBBER.
    model.mode = format == NC_FORMAT_64BIT_OFFSET ? NC_CLOBBER | NC_64BIT_OFFSET
                 : format == NC_FORMAT_CDF5       ? NC_CLOBBER | NC_64BIT_DATA
                 : format == NC_FORMAT_NETCDF4    ? NC_CLOBBER | NC_NETCDF4
                                                  : NC_CLOBBER;
    // nc_inq sets unlimited to -1 when the file has no such dimension, and then no d below matches
    // it.
    int ndims = 0, nvars = 0, unlimited = -1;
    testing::nc_ok(nc_inq(ncid, &ndims, &nvars, nullptr, &unlimited), "nc_inq");
    // Dimensions are added in the order of their ids, so an id is also the index in model.dims.
    // That is why the dimids of a variable can be taken over unchanged below.
    for (int d = 0; d < ndims; ++d) {
        std::array<char, NC_MAX_NAME + 1> name{};
        std::size_t length = 0;
        testing::nc_ok(nc_inq_dim(ncid, d, name.data(), &length), "nc_inq_dim");
        model.add_dim(name.data(), length, d == unlimited);
    }
    model.global_atts = read_attributes(ncid, NC_GLOBAL);
    for (int varid = 0; varid < nvars; ++varid) {
        std::array<char, NC_MAX_NAME + 1> name{};
        nc_variable v;
        int var_ndims = 0;
        std::array<int, NC_MAX_VAR_DIMS> dimids{};
        testing::nc_ok(
            nc_inq_var(ncid, varid, name.data(), &v.type, &var_ndims, dimids.data(), nullptr),
            "nc_inq_var");
        v.name = name.data();
        v.dims.assign(dimids.begin(), dimids.begin() + var_ndims);
        v.atts = read_attributes(ncid, varid);
        // Needs v.dims and all of model.dims filled in, as the count comes from their lengths.
        v.values.resize(model.value_count(v));
        // The library does not convert characters to numbers, so an NC_CHAR variable keeps zeros
        // here, and write_model does not write them.
        if (!v.values.empty() && v.type != NC_CHAR) {
            testing::nc_ok(nc_get_var_double(ncid, varid, v.values.data()), "nc_get_var " + v.name);
        }
        model.vars.push_back(std::move(v));
    }
    testing::nc_ok(nc_close(ncid), "nc_close");
    return model;
}

bool write_model(const std::filesystem::path& path, const nc_model& model) {
    int ncid = 0;
    if (nc_create(path.c_str(), model.mode, &ncid) != NC_NOERR) {
        return false;
    }
    int old_fill = 0;
    (void)nc_set_fill(ncid, NC_NOFILL, &old_fill);
    // Gets one entry for each model dimension, refused ones included, so that the indices in
    // nc_variable::dims still find their ids.
    std::vector<int> dim_ids;
    for (const nc_dimension& d : model.dims) {
        int id = -1;
        // NC_UNLIMITED is 0, so a fixed dimension of length 0 is also defined as unlimited.
        if (nc_def_dim(ncid, d.name.c_str(), d.unlimited ? NC_UNLIMITED : d.length, &id) !=
            NC_NOERR) {
            id = -1;
        }
        dim_ids.push_back(id);
    }
    for (const nc_attribute& att : model.global_atts) {
        put_attribute(ncid, NC_GLOBAL, att);
    }
    std::vector<int> var_ids;
    for (const nc_variable& v : model.vars) {
        std::vector<int> dims;
        for (const std::size_t d : v.dims) {
            dims.push_back(d < dim_ids.size() ? dim_ids[d] : -1);
        }
        int id = -1;
        // One missing dimension drops the whole variable, because a shape without it would be
        // another variable.
        if (std::find(dims.begin(), dims.end(), -1) != dims.end() ||
            nc_def_var(ncid, v.name.c_str(), v.type, static_cast<int>(dims.size()), dims.data(),
                       &id) != NC_NOERR) {
            id = -1;
        }
        // Pushed for refused variables too, since the loop that writes values looks ids up by
        // position in model.vars.
        var_ids.push_back(id);
        for (const nc_attribute& att : v.atts) {
            if (id >= 0 && (att.name != "_FillValue" || fits_as_fill_value(att, v))) {
                put_attribute(ncid, id, att);
            }
        }
    }
    (void)nc_enddef(ncid);
    for (std::size_t i = 0; i < model.vars.size(); ++i) {
        const nc_variable& v = model.vars[i];
        const std::size_t count = model.value_count(v);
        // Text types take no doubles, and the limit on count comes before the buffer of that size
        // is allocated.
        if (var_ids[i] < 0 || count == 0 || count > largest_written || v.type == NC_CHAR ||
            v.type == NC_STRING) {
            continue;
        }
        std::vector<double> values(count, 0.0);
        for (std::size_t k = 0; k < count && !v.values.empty(); ++k) {
            // Repeats a short list over the whole variable: the values 1, 2, 3 in a variable of
            // five give 1, 2, 3, 1, 2.
            values[k] = v.values[k % v.values.size()];
        }
        // Start and counts are given in full because an unlimited dimension has no records yet,
        // and only explicit counts make the library add them.
        std::vector<std::size_t> start(v.dims.size(), 0);
        std::vector<std::size_t> counts;
        for (const std::size_t d : v.dims) {
            // The index needs no check: an id of 0 or more means that each dimension was found
            // above.
            counts.push_back(model.dims[d].length);
        }
        (void)nc_put_vara_double(ncid, var_ids[i], start.data(), counts.data(), values.data());
    }
    (void)nc_close(ncid);
    // Done after nc_close, when the library has written out its buffers and no longer holds the
    // file.
    if (model.truncation) {
        cut(path, *model.truncation);
    }
    return true;
}

} // namespace korva::fuzz
