#include "netcdf_lookup.hpp"

#include "netcdf_read.hpp"

#include <netcdf.h>

namespace korva {

namespace {

// Whether a look-up of item found it: false when the library reports the item's absence
// (status absent), true on success; any other status stops the run.
bool found(const netcdf_file& file, int status, int absent, const netcdf_item& item) {
    if (status == absent) {
        return false;
    }
    file.check(status, "find", item);
    return true;
}

} // namespace

bool has_dim(const netcdf_file& file, const char* name) {
    int id = 0;
    return found(file, nc_inq_dimid(file.id(), name, &id), NC_EBADDIM, {"dimension", name});
}

bool has_var(const netcdf_file& file, const char* name) {
    int id = 0;
    return found(file, nc_inq_varid(file.id(), name, &id), NC_ENOTVAR, {"variable", name});
}

bool has_att(const netcdf_file& file, int varid, const char* name, std::string_view owner) {
    int id = 0;
    return found(file, nc_inq_attid(file.id(), varid, name, &id), NC_ENOTATT,
                 {"attribute", name, owner});
}

std::optional<std::string> read_optional_text_att(const netcdf_file& file, int varid,
                                                  const char* name, std::string_view owner) {
    if (!has_att(file, varid, name, owner)) {
        return std::nullopt;
    }
    return read_text_att(file, varid, name, owner);
}

} // namespace korva
