#include "file_checks.hpp"

namespace korva {

std::string netcdf_library_path(const std::string& path) {
    std::size_t first = 0;
    while (first < path.size() && static_cast<unsigned char>(path[first]) >= 1 &&
           static_cast<unsigned char>(path[first]) <= ' ') {
        ++first;
    }
    return path.substr(first);
}

file_identity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

std::string file_kind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    return "a file of an unknown kind";
}

} // namespace korva
