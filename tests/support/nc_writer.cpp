/*
 * Creates a netCDF file and fills it with dimensions, variables, attributes and data addressed by
 * name. The defining methods first call define_mode and the writing methods data_mode, which
 * switch the library only when defining_ says that the file is in the other mode. That flag starts
 * true because a newly created file is in define mode. A dimension must exist before a variable
 * uses it, and a variable before its attributes or data.
 */
#include "nc_writer.hpp"

#include "nc_ok.hpp"

namespace korva::testing {

nc_writer::nc_writer(const std::filesystem::path& path, int mode) {
    nc_ok(nc_create(path.c_str(), mode, &ncid_), "nc_create " + path.string());
}

nc_writer::~nc_writer() {
    // After close() the id is -1 and nothing is left to do. Otherwise the status is dropped, since
    // a destructor must not throw; a test that needs to know that the file was completed calls
    // close().
    if (ncid_ >= 0) {
        nc_close(ncid_);
    }
}

void nc_writer::close() {
    nc_ok(nc_close(ncid_), "nc_close");
    ncid_ = -1;
}

void nc_writer::define_mode() {
    if (!defining_) {
        // The library refuses a second nc_redef in define mode, so the flag guards the call; it
        // changes only after the switch has succeeded.
        nc_ok(nc_redef(ncid_), "nc_redef");
        defining_ = true;
    }
}

void nc_writer::data_mode() {
    if (defining_) {
        nc_ok(nc_enddef(ncid_), "nc_enddef");
        defining_ = false;
    }
}

int nc_writer::var_id(const std::string& var) const {
    if (var.empty()) {
        return NC_GLOBAL;
    }
    int id = 0;
    nc_ok(nc_inq_varid(ncid_, var.c_str(), &id), "nc_inq_varid " + var);
    return id;
}

int nc_writer::dim(const std::string& name, std::size_t length) {
    define_mode();
    int id = 0;
    nc_ok(nc_def_dim(ncid_, name.c_str(), length, &id), "nc_def_dim " + name);
    return id;
}

int nc_writer::var(const std::string& name, nc_type type, const std::vector<std::string>& dims) {
    define_mode();
    std::vector<int> dim_ids;
    // The order of the names becomes the order of the dimensions, and an empty list defines a
    // scalar. A name not yet defined throws here.
    for (const std::string& d : dims) {
        int id = 0;
        nc_ok(nc_inq_dimid(ncid_, d.c_str(), &id), "nc_inq_dimid " + d);
        dim_ids.push_back(id);
    }
    int id = 0;
    nc_ok(nc_def_var(ncid_, name.c_str(), type, static_cast<int>(dim_ids.size()), dim_ids.data(),
                     &id),
          "nc_def_var " + name);
    return id;
}

void nc_writer::text_att(const std::string& var, const std::string& name,
                         const std::string& value) {
    define_mode();
    nc_ok(nc_put_att_text(ncid_, var_id(var), name.c_str(), value.size(), value.data()),
          "nc_put_att_text " + name);
}

void nc_writer::global_text_att(const std::string& name, const std::string& value) {
    text_att("", name, value);
}

void nc_writer::double_att(const std::string& var, const std::string& name,
                           const std::vector<double>& values, nc_type type) {
    define_mode();
    // A value outside the range of type makes the library report an error, so 300 stored as
    // NC_BYTE throws.
    nc_ok(nc_put_att_double(ncid_, var_id(var), name.c_str(), type, values.size(), values.data()),
          "nc_put_att_double " + name);
}

void nc_writer::int_att(const std::string& var, const std::string& name,
                        const std::vector<int>& values) {
    define_mode();
    nc_ok(nc_put_att_int(ncid_, var_id(var), name.c_str(), NC_INT, values.size(), values.data()),
          "nc_put_att_int " + name);
}

// The library takes the number of values from the variable's current shape, not from the vector,
// so values must hold that many. A record dimension still at length 0 therefore gets nothing from
// put; put_slab adds records.
void nc_writer::put(const std::string& var, const std::vector<double>& values) {
    const int id = var_id(var);
    data_mode();
    nc_ok(nc_put_var_double(ncid_, id, values.data()), "nc_put_var_double " + var);
}

void nc_writer::put(const std::string& var, const std::vector<float>& values) {
    const int id = var_id(var);
    data_mode();
    nc_ok(nc_put_var_float(ncid_, id, values.data()), "nc_put_var_float " + var);
}

void nc_writer::put(const std::string& var, const std::vector<int>& values) {
    const int id = var_id(var);
    data_mode();
    nc_ok(nc_put_var_int(ncid_, id, values.data()), "nc_put_var_int " + var);
}

// Passing 64-bit integers directly keeps them exact; as a double, 9007199254740993 would become
// 9007199254740992.
void nc_writer::put(const std::string& var, const std::vector<long long>& values) {
    const int id = var_id(var);
    data_mode();
    nc_ok(nc_put_var_longlong(ncid_, id, values.data()), "nc_put_var_longlong " + var);
}

void nc_writer::put(const std::string& var, const std::vector<unsigned long long>& values) {
    const int id = var_id(var);
    data_mode();
    nc_ok(nc_put_var_ulonglong(ncid_, id, values.data()), "nc_put_var_ulonglong " + var);
}

// The product of count is the number of values read. For a variable over a record dimension and x,
// start {2, 0} with count {1, 3} writes three values to the third record, extending the record
// dimension to 3 if it was shorter.
void nc_writer::put_slab(const std::string& var, const std::vector<std::size_t>& start,
                         const std::vector<std::size_t>& count, const std::vector<double>& values) {
    const int id = var_id(var);
    data_mode();
    nc_ok(nc_put_vara_double(ncid_, id, start.data(), count.data(), values.data()),
          "nc_put_vara_double " + var);
}

} // namespace korva::testing
