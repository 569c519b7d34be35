#include "netcdf_file.hpp"

#include "atomic_output.hpp"
#include "file_watch.hpp"
#include "netcdf_check.hpp"

#include <netcdf.h>

#include <utility>

namespace korva {

namespace {

std::string description_of(std::string_view path, std::string_view role) {
    return "the " + std::string(role) + " " + std::string(path);
}

// The creation mode of the format.
int creation_mode(output_format format) {
    switch (format) {
    case output_format::classic:
        return 0;
    case output_format::offset64:
        return NC_64BIT_OFFSET;
    case output_format::data64:
        return NC_64BIT_DATA;
    case output_format::netcdf4:
        return NC_NETCDF4;
    case output_format::netcdf4_classic:
        return NC_NETCDF4 | NC_CLASSIC_MODEL;
    }
    return 0;
}

} // namespace

netcdf_file netcdf_file::open(const file_watch& file, std::size_t buffer_bytes) {
    std::string description = file.description();
    // The library reports a failed open of a path by the system's reason, as this does.
    check_netcdf(file.is_open() ? NC_NOERR : file.open_error(), "open", {}, description);
    std::size_t buffer = buffer_bytes;
    int id = -1;
    check_netcdf(nc__open(file.library_path().c_str(), NC_NOWRITE, &buffer, &id), "open", {},
                 description);
    return netcdf_file(file.shown(), std::move(description), id);
}

netcdf_file netcdf_file::open(const std::string& path, std::string_view role) {
    return open(watch_netcdf_file(path, std::string(role)));
}

netcdf_file netcdf_file::create(const atomic_output& output, std::string_view role) {
    return create(output.library_path(), role, output.outfile(), creation_mode(output.format()));
}

netcdf_file netcdf_file::create(const std::string& path, std::string_view role,
                                std::string_view shown, int mode) {
    std::size_t buffer = io_buffer_bytes;
    int id = -1;
    const std::string_view name = shown.empty() ? std::string_view(path) : shown;
    std::string description = description_of(name, role);
    // A mode without a format creates a file of the library's default format, which other code
    // of the process may have changed (netCDF4-python makes it netCDF-4, in the process of
    // korva.remap_file): such a file is created classic, and the default left as it was.
    const bool classic = (mode & (NC_64BIT_OFFSET | NC_64BIT_DATA | NC_NETCDF4)) == 0;
    int default_format = NC_FORMAT_CLASSIC;
    if (classic) {
        check_netcdf(nc_set_default_format(NC_FORMAT_CLASSIC, &default_format), "create", {},
                     description);
    }
    const int status = nc__create(path.c_str(), NC_CLOBBER | mode, 0, &buffer, &id);
    if (classic) {
        nc_set_default_format(default_format, nullptr);
    }
    check_netcdf(status, "create", {}, description);
    return netcdf_file(std::string(name), std::move(description), id);
}

netcdf_file::netcdf_file(netcdf_file&& other) noexcept
    : path_(std::move(other.path_)), description_(std::move(other.description_)),
      id_(std::exchange(other.id_, -1)) {}

netcdf_file& netcdf_file::operator=(netcdf_file&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        description_ = std::move(other.description_);
        id_ = std::exchange(other.id_, -1);
    }
    return *this;
}

netcdf_file::~netcdf_file() {
    release();
}

void netcdf_file::sync() const {
    check(nc_sync(id_), "write out what is buffered for");
}

void netcdf_file::close() {
    // The library frees the file's state even when the close fails: a second close must not
    // follow.
    check(nc_close(std::exchange(id_, -1)), "close");
}

void netcdf_file::abort() noexcept {
    if (id_ >= 0) {
        (void)nc_abort(std::exchange(id_, -1));
    }
}

void netcdf_file::release() noexcept {
    if (id_ >= 0) {
        (void)nc_close(std::exchange(id_, -1));
    }
}

} // namespace korva
