/*
 * Owns one open netCDF id together with its path: open and create obtain it, moves hand it on, and
 * close, abort or the destructor gives it up. An id of -1 means nothing is held, and release and
 * abort then do nothing.
 */
#include "netcdf_file.hpp"

#include "netcdf_check.hpp"

#include <netcdf.h>

#include <utility>

namespace korva {

netcdf_file netcdf_file::open(const std::string& path) {
    std::size_t buffer = io_buffer_bytes;
    int id = -1;
    check_netcdf(nc__open(path.c_str(), NC_NOWRITE, &buffer, &id));
    return netcdf_file(path, id);
}

netcdf_file netcdf_file::create(const std::string& path) {
    std::size_t buffer = io_buffer_bytes;
    int id = -1;
    check_netcdf(nc__create(path.c_str(), NC_CLOBBER, 0, &buffer, &id));
    return netcdf_file(path, id);
}

netcdf_file::netcdf_file(netcdf_file&& other) noexcept
    : path_(std::move(other.path_)), id_(std::exchange(other.id_, -1)) {}

netcdf_file& netcdf_file::operator=(netcdf_file&& other) noexcept {
    if (this != &other) {
        // Closes the file held so far, whose id would otherwise be lost when overwritten.
        release();
        path_ = std::move(other.path_);
        id_ = std::exchange(other.id_, -1);
    }
    return *this;
}

netcdf_file::~netcdf_file() {
    release();
}

void netcdf_file::sync() const {
    check_netcdf(nc_sync(id_));
}

void netcdf_file::close() {
    // The library frees the file's state even when the close fails: a second close must not
    // follow.
    check_netcdf(nc_close(std::exchange(id_, -1)));
}

void netcdf_file::abort() noexcept {
    if (id_ >= 0) {
        (void)nc_abort(std::exchange(id_, -1));
    }
}

// Drops the close status, since the destructor and move assignment must not throw; only close
// reports a failure.
void netcdf_file::release() noexcept {
    if (id_ >= 0) {
        (void)nc_close(std::exchange(id_, -1));
    }
}

} // namespace korva
