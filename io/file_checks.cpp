/*
 * Judges paths and file statuses before the netCDF library gets to see them, and throws Stop with
 * a readable message when one will not do. The path checks work on the text alone, after the same
 * skipping of leading bytes that the library does. The descriptor check asks the system instead,
 * comparing device and inode.
 */
#include "file_checks.hpp"

#include "stop.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace korva {

namespace {

// A URL begins with a scheme, a letter followed by letters, digits, '+', '-' or '.', and then
// "://"; the library takes a "#mode=" part as the mode of a URL too.
bool is_url(const std::string& path) {
    // This counts anywhere in the path, so a local file with such a name is refused as well.
    if (path.find("#mode=") != std::string::npos) {
        return true;
    }
    const std::size_t end = path.find("://");
    if (end == std::string::npos || end == 0 ||
        std::isalpha(static_cast<unsigned char>(path[0])) == 0) {
        return false;
    }
    for (std::size_t i = 1; i < end; ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string netcdf_library_path(const std::string& path) {
    std::size_t first = 0;
    while (first < path.size() && static_cast<unsigned char>(path[first]) >= 1 &&
           static_cast<unsigned char>(path[first]) <= ' ') {
        ++first;
    }
    return path.substr(first);
}

// An inode number is unique only within its device, so both are needed.
file_identity identity_of(const struct stat& status) {
    return {status.st_dev, status.st_ino};
}

void refuse_unusable_path(const std::string& path, std::string_view role) {
    if (path.find('\0') != std::string::npos) {
        throw Stop("The path of the " + std::string(role) +
                   " holds a NUL byte, which no path can hold");
    }
    if (is_url(netcdf_library_path(path))) {
        throw Stop("The " + std::string(role) + " " + path +
                   " names no local file: only local files are read and written");
    }
}

// The path holds only while fd stays open, since the number may name another file afterwards.
std::string descriptor_path(int fd, const std::string& description) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    struct stat named {};
    struct stat held {};
    if (stat(path.c_str(), &named) != 0) {
        throw Stop("Cannot open " + description + " through " + path + ": " + std::strerror(errno));
    }
    if (fstat(fd, &held) != 0 || identity_of(named) != identity_of(held)) {
        throw Stop("Cannot open " + description + " through " + path +
                   ": the system names another file by it");
    }
    return path;
}

// A regular file would also fall through to the last line, so callers test S_ISREG first.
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
