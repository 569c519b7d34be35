#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace korva {

// What the programs check about the paths of their files before anything is read or written.

// The path the netCDF library opens or creates for path: it skips the leading bytes 1 to 32
// (blanks, tabs, line ends and the other control characters) and takes the rest as it is,
// trailing blanks included. Every check of a path the library is given looks at this one.
std::string netcdf_library_path(const std::string& path);

// A file as the file system knows it, the same through any link or spelling of its path.
struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};

file_identity identity_of(const struct stat& status);

// Stops when path, as the library takes it, cannot name a local file: a NUL byte would end it
// unseen, and the library would read a URL ("scheme://...", or a "#mode=" suffix) over the
// network or as a store of its own. role names it in the message ("the input file").
void refuse_unusable_path(const std::string& path, std::string_view role);

// The path by which the netCDF library opens the file the program holds open as fd,
// "/proc/self/fd/N": the library then reads and writes that very file, whatever its name
// names by now. Stops, naming the file by description ("the weights file w.nc"), when the
// system offers no such path (no /proc).
std::string descriptor_path(int fd, const std::string& description);

// What a status that is not a regular file's describes, for messages: "a folder", "a FIFO",
// "a socket", "a character device" or "a block device".
std::string file_kind(mode_t mode);

// A file the run reads, as the output must never replace it: role and path name it in
// messages ("the input file input.nc").
struct read_file {
    std::string role;
    std::string path;
    file_identity identity;
};

} // namespace korva
