#include "netcdf_lookup.hpp"

#include "netcdf_check.hpp"
#include "netcdf_read.hpp"

#include <netcdf.h>

namespace korva {

namespace {

// Whether a look-up found its item: false when the library reports the item's absence
// (status absent), true on success; any other status stops the run.
bool found(int status, int absent) {
    if (status == absent) {
        return false;
    }
    check_netcdf(status);
    return true;
}

} // namespace

bool has_dim(int ncid, const char* name) {
    int id = 0;
    return found(nc_inq_dimid(ncid, name, &id), NC_EBADDIM);
}

bool has_var(int ncid, const char* name) {
    int id = 0;
    return found(nc_inq_varid(ncid, name, &id), NC_ENOTVAR);
}

bool has_att(int ncid, int varid, const char* name) {
    int id = 0;
    return found(nc_inq_attid(ncid, varid, name, &id), NC_ENOTATT);
}

std::optional<std::string> read_optional_text_att(int ncid, int varid, const char* name) {
    if (!has_att(ncid, varid, name)) {
        return std::nullopt;
    }
    return read_text_att(ncid, varid, name);
}

} // namespace korva
