#pragma once

#include <cstddef>
#include <string>

namespace korva {

// Open and create the program's netCDF files with an I/O buffer of io_buffer_bytes. The
// library's default buffer follows the file system's block size, a few kilobytes, and moves
// every large variable in reads or writes of that size, each with a seek of its own; a
// buffer of a mebibyte moves the same bytes in a hundredth of the calls. The buffer changes
// nothing in the files themselves. Both return the library's status.
inline constexpr std::size_t io_buffer_bytes = std::size_t{1} << 20;

// nc_open with the buffer: the file at path, read only (NC_NOWRITE).
int open_for_reading(const std::string& path, int& ncid);

// nc_create with the buffer: a new file at path, replacing one of that name (NC_CLOBBER).
int create_replacing(const std::string& path, int& ncid);

} // namespace korva
