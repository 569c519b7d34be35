/*
 * Wraps the netCDF C library in a class that owns one file id and turns error codes into
 * exceptions through check. Names are resolved to ids on each call by var_id and dim_id, so no ids
 * of variables or dimensions are kept. A file is written in order: create, define dimensions
 * before the variables that use them, add attributes, end_def, put, close. Whole-variable reads
 * and writes take their size from shape, and the slab writes compare buffer and slab sizes first.
 * An id_ of -1 means that no file is held.
 */
#include "example_netcdf.hpp"

#include <functional>
#include <numeric>
#include <stdexcept>

namespace korva::example {

netcdf_file netcdf_file::create(const std::filesystem::path& path) {
    int id = -1;
    // The object exists before the library call so that check can name the path. Its id stays -1
    // until the call succeeds, so a failure leaves the destructor nothing to close.
    netcdf_file file(path, -1);
    file.check(nc_create(path.c_str(), NC_CLOBBER, &id), "nc_create", "");
    file.id_ = id;
    return file;
}

netcdf_file netcdf_file::open(const std::filesystem::path& path) {
    int id = -1;
    netcdf_file file(path, -1);
    file.check(nc_open(path.c_str(), NC_NOWRITE, &id), "nc_open", "");
    file.id_ = id;
    return file;
}

netcdf_file::netcdf_file(netcdf_file&& other) noexcept
    : path_(std::move(other.path_)), id_(other.id_) {
    // Ownership passes to the new object; without this reset both destructors would close the same
    // id.
    other.id_ = -1;
}

netcdf_file::~netcdf_file() {
    if (id_ >= 0) {
        // The status is dropped because a destructor must not throw; close is the way to learn of
        // a failure.
        nc_close(id_);
    }
}

void netcdf_file::close() {
    // Closing can still write buffered data, so a write error may first show here. After success
    // the id becomes -1 and the destructor does nothing.
    check(nc_close(id_), "nc_close", "");
    id_ = -1;
}

void netcdf_file::check(int status, const std::string& call, const std::string& item) const {
    if (status != NC_NOERR) {
        const std::string what = item.empty() ? call : call + " " + item;
        throw std::runtime_error(path_.string() + ": " + what + ": " + nc_strerror(status));
    }
}

int netcdf_file::var_id(const std::string& var) const {
    if (var.empty()) {
        // The attribute calls accept NC_GLOBAL in place of a variable id, which lets put_att,
        // text_att and double_att serve file attributes too.
        return NC_GLOBAL;
    }
    int id = -1;
    check(nc_inq_varid(id_, var.c_str(), &id), "nc_inq_varid", var);
    return id;
}

int netcdf_file::dim_id(const std::string& name) const {
    int id = -1;
    check(nc_inq_dimid(id_, name.c_str(), &id), "nc_inq_dimid", name);
    return id;
}

void netcdf_file::def_dim(const std::string& name, std::size_t length) {
    // The new id is not kept; def_var finds the dimension again by its name.
    int id = -1;
    check(nc_def_dim(id_, name.c_str(), length, &id), "nc_def_dim", name);
}

void netcdf_file::def_var(const std::string& name, nc_type type,
                          const std::vector<std::string>& dims) {
    std::vector<int> ids;
    for (const std::string& dim : dims) {
        // Throws if a dimension is not yet defined. The order of the names is the order in the
        // file, and an empty list defines a scalar.
        ids.push_back(dim_id(dim));
    }
    int id = -1;
    check(nc_def_var(id_, name.c_str(), type, static_cast<int>(ids.size()), ids.data(), &id),
          "nc_def_var", name);
}

void netcdf_file::put_att(const std::string& var, const std::string& name,
                          const std::string& text) {
    // The length excludes the terminating NUL, so the file holds just the characters of text.
    check(nc_put_att_text(id_, var_id(var), name.c_str(), text.size(), text.c_str()),
          "nc_put_att_text", var + ":" + name);
}

void netcdf_file::put_att(const std::string& var, const std::string& name, nc_type type,
                          double value) {
    // The library converts the double to the given type for storage.
    check(nc_put_att_double(id_, var_id(var), name.c_str(), type, 1, &value), "nc_put_att_double",
          var + ":" + name);
}

void netcdf_file::end_def() {
    // A classic file accepts variable data only after it has left define mode, so this comes
    // between the definitions and the first put.
    check(nc_enddef(id_), "nc_enddef", "");
}

void netcdf_file::check_count(const std::string& var, const std::vector<std::size_t>& count,
                              std::size_t values) const {
    // The product starts at 1, so a scalar with no dimensions spans one value. A count of {1,
    // 2592} needs 2592 values; any length of 0 needs an empty buffer.
    const std::size_t spanned =
        std::accumulate(count.begin(), count.end(), std::size_t{1}, std::multiplies<>());
    if (spanned != values) {
        throw std::runtime_error(path_.string() + ": " + var + ": " + std::to_string(values) +
                                 " values for a slab of " + std::to_string(spanned));
    }
}

void netcdf_file::put(const std::string& var, const std::vector<std::size_t>& start,
                      const std::vector<std::size_t>& count, const std::vector<double>& values) {
    // The check comes first because the library gets only a pointer and cannot tell where the
    // buffer ends.
    check_count(var, count, values.size());
    check(nc_put_vara_double(id_, var_id(var), start.data(), count.data(), values.data()),
          "nc_put_vara_double", var);
}

void netcdf_file::put(const std::string& var, const std::vector<std::size_t>& start,
                      const std::vector<std::size_t>& count, const std::vector<float>& values) {
    check_count(var, count, values.size());
    check(nc_put_vara_float(id_, var_id(var), start.data(), count.data(), values.data()),
          "nc_put_vara_float", var);
}

void netcdf_file::put(const std::string& var, const std::vector<std::size_t>& start,
                      const std::vector<std::size_t>& count, const std::vector<int>& values) {
    check_count(var, count, values.size());
    check(nc_put_vara_int(id_, var_id(var), start.data(), count.data(), values.data()),
          "nc_put_vara_int", var);
}

void netcdf_file::put(const std::string& var, const std::vector<double>& values) {
    // A record dimension counts with its current length. Before any record is written that is 0,
    // so a non-empty vector is refused; the first records need the form with start and count.
    const std::vector<std::size_t> count = shape(var);
    put(var, std::vector<std::size_t>(count.size(), 0), count, values);
}

void netcdf_file::put(const std::string& var, const std::vector<int>& values) {
    const std::vector<std::size_t> count = shape(var);
    put(var, std::vector<std::size_t>(count.size(), 0), count, values);
}

std::size_t netcdf_file::dim_length(const std::string& name) const {
    std::size_t length = 0;
    check(nc_inq_dimlen(id_, dim_id(name), &length), "nc_inq_dimlen", name);
    return length;
}

std::vector<std::size_t> netcdf_file::shape(const std::string& var) const {
    const int id = var_id(var);
    int ndims = 0;
    // The number of dimensions is asked first so that the buffer for their ids is large enough. A
    // scalar gives an empty result.
    check(nc_inq_varndims(id_, id, &ndims), "nc_inq_varndims", var);
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    check(nc_inq_vardimid(id_, id, dims.data()), "nc_inq_vardimid", var);
    std::vector<std::size_t> lengths;
    for (int dim : dims) {
        std::size_t length = 0;
        check(nc_inq_dimlen(id_, dim, &length), "nc_inq_dimlen", var);
        lengths.push_back(length);
    }
    return lengths;
}

std::string netcdf_file::text_att(const std::string& var, const std::string& name) const {
    const int id = var_id(var);
    nc_type type = NC_NAT;
    std::size_t length = 0;
    check(nc_inq_att(id_, id, name.c_str(), &type, &length), "nc_inq_att", var + ":" + name);
    // Only character attributes pass; a number or a netCDF string attribute is refused before the
    // read. Any padding stored in the text is returned with it.
    if (type != NC_CHAR) {
        throw std::runtime_error(path_.string() + ": " + var + ":" + name + " is not a text");
    }
    std::string text(length, ' ');
    check(nc_get_att_text(id_, id, name.c_str(), text.data()), "nc_get_att_text", var + ":" + name);
    return text;
}

double netcdf_file::double_att(const std::string& var, const std::string& name) const {
    const int id = var_id(var);
    std::size_t length = 0;
    check(nc_inq_attlen(id_, id, name.c_str(), &length), "nc_inq_attlen", var + ":" + name);
    // The library writes all values of the attribute to the address it gets, and there is room for
    // one only.
    if (length != 1) {
        throw std::runtime_error(path_.string() + ": " + var + ":" + name +
                                 " does not hold one value");
    }
    double value = 0.0;
    check(nc_get_att_double(id_, id, name.c_str(), &value), "nc_get_att_double", var + ":" + name);
    return value;
}

std::vector<double> netcdf_file::get_doubles(const std::string& var) const {
    const std::vector<std::size_t> count = shape(var);
    std::vector<double> values(
        std::accumulate(count.begin(), count.end(), std::size_t{1}, std::multiplies<>()));
    // Numeric variables of other types are converted to double by the library; the buffer already
    // has the full size, one value for a scalar.
    check(nc_get_var_double(id_, var_id(var), values.data()), "nc_get_var_double", var);
    return values;
}

} // namespace korva::example
