/*
 * Opens an input file once and keeps its descriptor, identity and first length, so that later
 * questions are answered about that file and not about its path. A path that cannot be opened
 * gives a closed watch with the errno kept, while a wrong kind of file throws Stop. The length
 * taken at opening is what refuse_shrunk() compares with later and what contents() tests before it
 * reads.
 */
#include "file_watch.hpp"

#include "file_length_check.hpp"
#include "signal_cleanup.hpp"
#include "stop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korva {

namespace {

[[noreturn]] void refuse_kind(const std::string& role, const std::string& shown, mode_t mode) {
    throw Stop("The " + role + " " + shown + " is " + file_kind(mode) + ", not a regular file");
}

} // namespace

// The note is built from the member shown_, as the parameter has been moved from by then; shown_
// must stay declared before crash_note_. The note lives on the heap, so references to it survive a
// move of the watch.
file_watch::file_watch(const std::string& path, std::string role, std::string shown)
    : role_(std::move(role)), shown_(std::move(shown)),
      crash_note_(std::make_unique<const std::string>(korva::crash_note(shown_))) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        open_error_ = errno;
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        refuse_kind(role_, shown_, status.st_mode);
    }
    // Without waiting, in case the path names a FIFO by now; the status of what was opened
    // is the one that counts.
    fd_ = unique_fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd_.is_open()) {
        open_error_ = errno;
        return;
    }
    if (fstat(fd_.get(), &status) != 0) {
        throw Stop("Cannot check the " + role_ + " " + shown_ + ": " + std::strerror(errno));
    }
    // The path may have come to name something else between stat and open, so the kind is tested
    // again on the descriptor.
    if (!S_ISREG(status.st_mode)) {
        refuse_kind(role_, shown_, status.st_mode);
    }
    identity_ = identity_of(status);
    size_at_open_ = static_cast<std::uint64_t>(status.st_size);
}

// A default-constructed or moved-from watch has no note; the static string gives the returned
// reference something lasting to refer to.
const std::string& file_watch::crash_note() const {
    static const std::string none;
    return crash_note_ ? *crash_note_ : none;
}

std::optional<read_file> file_watch::as_read_file() const {
    if (!is_open()) {
        return std::nullopt;
    }
    return read_file{role_, shown_, identity_};
}

// A file that has grown passes. If the path now names a new file, this still looks at the one
// opened, which is the one being read.
void file_watch::refuse_shrunk() const {
    if (!is_open()) {
        return;
    }
    struct stat status {};
    if (fstat(fd_.get(), &status) != 0) {
        throw Stop("Cannot check the " + role_ + " " + shown_ + ": " + std::strerror(errno));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size < size_at_open_) {
        throw Stop("The " + role_ + " " + shown_ + " was cut short during the run: it had " +
                   std::to_string(size_at_open_) + " bytes when it was opened and has " +
                   std::to_string(size) + " now");
    }
}

std::string file_watch::contents(std::size_t most) const {
    // Checked again as it is read: the file may grow meanwhile.
    const auto refuse_size = [&](std::uint64_t size) {
        throw Stop("The " + role_ + " " + shown_ + " has " + std::to_string(size) + " bytes: a " +
                   role_ + " may have at most " + std::to_string(most) + " bytes");
    };
    // refuse_size always throws, so an oversized file ends here without a read.
    if (size_at_open_ > most) {
        refuse_size(size_at_open_);
    }
    std::string text;
    char buffer[1 << 16];
    off_t offset = 0;
    while (true) {
        // pread leaves the descriptor's own position alone, so repeated calls each start at the
        // beginning.
        const ssize_t got = pread(fd_.get(), buffer, sizeof buffer, offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Stop("Cannot read the " + role_ + " " + shown_ + ": " + std::strerror(errno));
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
        // Tested after each piece, so text exceeds the limit by at most one buffer, 65536 bytes,
        // however fast the file grows. The message gives the present size, or the bytes read so
        // far if that cannot be had.
        if (text.size() > most) {
            struct stat status {};
            refuse_size(fstat(fd_.get(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size)
                                                       : text.size());
        }
    }
}

// The path is judged before anything is opened, and role is moved only after that check has used
// it. A closed watch is returned without the length check, and its open_error() is left to the
// caller.
file_watch watch_netcdf_file(const std::string& path, std::string role) {
    refuse_unusable_path(path, role);
    file_watch watch(netcdf_library_path(path), std::move(role), path);
    if (watch.is_open()) {
        refuse_truncated_file(watch.fd(), path);
    }
    return watch;
}

} // namespace korva
