/*
 * Compares the length a classic header calls for with the length the file really has, and throws
 * Stop when the file is shorter or its header unusable. Files of other formats pass through
 * unexamined.
 */
#include "file_length_check.hpp"

#include "classic_layout.hpp"
#include "stop.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace korva {

std::optional<std::uint64_t> classic_data_end(std::istream& header) {
    const std::optional<classic_layout> layout = read_classic_layout(header);
    if (!layout) {
        return std::nullopt;
    }
    return layout->data_end();
}

void refuse_truncated_file(int fd, const std::string& path) {
    if (!is_classic_format(fd)) {
        return;
    }
    bool cut_short = false;
    const std::optional<classic_layout> layout = read_classic_layout(fd, &cut_short);
    if (!layout) {
        // The library reads a header cut short as if zeros followed.
        throw Stop("The file " + path +
                   (cut_short ? " is truncated: its netCDF header is cut short"
                              : " is damaged: its netCDF header cannot be read"));
    }
    // The length comes from the same descriptor as the header, so both describe one file even if
    // the path is renamed meanwhile.
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        throw Stop("The file " + path + " cannot be checked: " + std::strerror(errno));
    }
    const auto held = static_cast<std::uint64_t>(status.st_size);
    const std::uint64_t needed = layout->data_end();
    // Extra bytes at the end are accepted: if 1000 are needed, 1000 or 1200 pass and 999 stops.
    if (held < needed) {
        throw Stop("The file " + path + " is truncated: its header places data up to byte " +
                   std::to_string(needed) + " but the file has only " + std::to_string(held) +
                   " bytes");
    }
}

} // namespace korva
