/*
 * Thin wrappers that hand the library's status back unchecked.
 */
#include "netcdf_files.hpp"

#include <netcdf.h>

namespace korva {

int open_for_reading(const std::string& path, int& ncid) {
    // A local copy, since the library may write the size it chose through the pointer.
    std::size_t buffer = io_buffer_bytes;
    return nc__open(path.c_str(), NC_NOWRITE, &buffer, &ncid);
}

int create_replacing(const std::string& path, int& ncid) {
    std::size_t buffer = io_buffer_bytes;
    return nc__create(path.c_str(), NC_CLOBBER, 0, &buffer, &ncid);
}

} // namespace korva
