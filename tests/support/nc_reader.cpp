/*
 * Opens a netCDF file read-only and answers questions about its structure and contents with plain
 * strings and vectors. The constructor gets the file id that the other methods pass to the
 * library, and the destructor gives it back. Methods that take a variable's name turn it into an
 * id through varid, apart from has_var, and they pass library statuses to nc_ok. Nothing is
 * cached, so each call asks the library again.
 */
#include "nc_reader.hpp"

#include "nc_ok.hpp"

#include <netcdf.h>

namespace korva::testing {

nc_reader::nc_reader(const std::filesystem::path& path) {
    // When the open fails, nc_ok throws out of the constructor, so the destructor does not run and
    // no invalid id is closed.
    nc_ok(nc_open(path.c_str(), NC_NOWRITE, &id_), "nc_open " + path.string());
}

nc_reader::~nc_reader() {
    // The status is ignored because a destructor must not throw; nothing was written that a failed
    // close could lose.
    nc_close(id_);
}

std::vector<std::pair<std::string, std::size_t>> nc_reader::dims() const {
    int ndims = 0;
    nc_ok(nc_inq_ndims(id_, &ndims), "nc_inq_ndims");
    std::vector<std::pair<std::string, std::size_t>> result;
    // The library numbers dimensions from 0, so the counter serves as the dimension id.
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1];
        std::size_t length = 0;
        nc_ok(nc_inq_dim(id_, d, name, &length), "nc_inq_dim");
        result.emplace_back(name, length);
    }
    return result;
}

std::string nc_reader::unlimited_dim() const {
    int d = -1;
    nc_ok(nc_inq_unlimdim(id_, &d), "nc_inq_unlimdim");
    char name[NC_MAX_NAME + 1];
    // In a file without an unlimited dimension the library sets d to -1, and this lookup then
    // fails and throws.
    nc_ok(nc_inq_dimname(id_, d, name), "nc_inq_dimname");
    return name;
}

std::vector<std::string> nc_reader::vars() const {
    int nvars = 0;
    nc_ok(nc_inq_nvars(id_, &nvars), "nc_inq_nvars");
    std::vector<std::string> result;
    for (int v = 0; v < nvars; ++v) {
        char name[NC_MAX_NAME + 1];
        nc_type type = NC_NAT;
        int ndims = 0;
        int dimids[NC_MAX_VAR_DIMS];
        nc_ok(nc_inq_var(id_, v, name, &type, &ndims, dimids, nullptr), "nc_inq_var");
        std::string line = std::string(name) + " type " + std::to_string(type) + " (";
        for (int d = 0; d < ndims; ++d) {
            char dim[NC_MAX_NAME + 1];
            nc_ok(nc_inq_dimname(id_, dimids[d], dim), "nc_inq_dimname");
            // The comma goes before each name but the first, so a double variable t over time and
            // x gives "t type 6 (time,x)" and a scalar ends in "()".
            line += (d > 0 ? "," : "") + std::string(dim);
        }
        result.push_back(line + ")");
    }
    return result;
}

std::vector<std::string> nc_reader::atts(const std::string& var) const {
    const int v = varid(var);
    int natts = 0;
    nc_ok(nc_inq_varnatts(id_, v, &natts), "nc_inq_varnatts " + var);
    std::vector<std::string> result;
    for (int a = 0; a < natts; ++a) {
        char name[NC_MAX_NAME + 1];
        // The library finds an attribute's type and length by name, so its number is turned into a
        // name first.
        nc_ok(nc_inq_attname(id_, v, a, name), "nc_inq_attname " + var);
        nc_type type = NC_NAT;
        std::size_t length = 0;
        nc_ok(nc_inq_att(id_, v, name, &type, &length), "nc_inq_att " + var);
        result.push_back(std::string(name) + " type " + std::to_string(type) + " length " +
                         std::to_string(length));
    }
    return result;
}

std::string nc_reader::text_att(const std::string& var, const std::string& name) const {
    std::size_t length = 0;
    nc_ok(nc_inq_attlen(id_, varid(var), name.c_str(), &length), "nc_inq_attlen " + name);
    // The library writes the characters without a terminating null, so the string gets its exact
    // length before the read.
    std::string value(length, '\0');
    nc_ok(nc_get_att_text(id_, varid(var), name.c_str(), value.data()), "nc_get_att_text " + name);
    return value;
}

// Meant for an attribute of one value, since there is room for just one double; double_atts asks
// for the length first.
double nc_reader::double_att(const std::string& var, const std::string& name) const {
    double value = 0.0;
    nc_ok(nc_get_att_double(id_, varid(var), name.c_str(), &value), "nc_get_att_double " + name);
    return value;
}

std::vector<double> nc_reader::double_atts(const std::string& var, const std::string& name) const {
    std::size_t length = 0;
    nc_ok(nc_inq_attlen(id_, varid(var), name.c_str(), &length), "nc_inq_attlen " + name);
    std::vector<double> values(length);
    nc_ok(nc_get_att_double(id_, varid(var), name.c_str(), values.data()),
          "nc_get_att_double " + name);
    return values;
}

std::vector<double> nc_reader::values(const std::string& var) const {
    const int v = varid(var);
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    nc_ok(nc_inq_var(id_, v, nullptr, nullptr, &ndims, dimids, nullptr), "nc_inq_var " + var);
    // Starting from 1 makes a scalar, which has no dimensions, one value; lengths 3 and 4 give 12.
    // The values come back flat, with the last dimension varying fastest.
    std::size_t size = 1;
    for (int d = 0; d < ndims; ++d) {
        std::size_t length = 0;
        nc_ok(nc_inq_dimlen(id_, dimids[d], &length), "nc_inq_dimlen " + var);
        size *= length;
    }
    std::vector<double> result(size);
    // A record dimension without records makes the size 0, and the result is then empty without a
    // read.
    if (size > 0) {
        nc_ok(nc_get_var_double(id_, v, result.data()), "nc_get_var_double " + var);
    }
    return result;
}

std::size_t nc_reader::dim(const std::string& name) const {
    int d = -1;
    nc_ok(nc_inq_dimid(id_, name.c_str(), &d), "nc_inq_dimid " + name);
    std::size_t length = 0;
    nc_ok(nc_inq_dimlen(id_, d, &length), "nc_inq_dimlen " + name);
    return length;
}

// A missing variable is an answer here, not an error, so the status is compared instead of going
// to nc_ok. An empty name is not taken as the global attributes, unlike in varid.
bool nc_reader::has_var(const std::string& var) const {
    int v = -1;
    return nc_inq_varid(id_, var.c_str(), &v) == NC_NOERR;
}

nc_type nc_reader::var_type(const std::string& var) const {
    nc_type type = NC_NAT;
    nc_ok(nc_inq_vartype(id_, varid(var), &type), "nc_inq_vartype " + var);
    return type;
}

std::vector<std::string> nc_reader::var_dims(const std::string& var) const {
    const int v = varid(var);
    int ndims = 0;
    int dimids[NC_MAX_VAR_DIMS];
    nc_ok(nc_inq_var(id_, v, nullptr, nullptr, &ndims, dimids, nullptr), "nc_inq_var " + var);
    std::vector<std::string> names;
    for (int d = 0; d < ndims; ++d) {
        char name[NC_MAX_NAME + 1];
        nc_ok(nc_inq_dimname(id_, dimids[d], name), "nc_inq_dimname " + var);
        names.emplace_back(name);
    }
    return names;
}

int nc_reader::varid(const std::string& var) const {
    if (var.empty()) {
        return NC_GLOBAL;
    }
    int v = -1;
    nc_ok(nc_inq_varid(id_, var.c_str(), &v), "nc_inq_varid " + var);
    return v;
}

} // namespace korva::testing
