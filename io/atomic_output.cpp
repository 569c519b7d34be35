#include "atomic_output.hpp"

#include "signal_cleanup.hpp"
#include "stop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

namespace korva {

namespace {

namespace fs = std::filesystem;

// Stops when the existing file of status may not be replaced by the output.
void refuse_existing(const std::string& outfile, const struct stat& status,
                     const std::vector<read_file>& reads) {
    if (!S_ISREG(status.st_mode)) {
        throw Stop("The output file " + outfile + " is " + file_kind(status.st_mode) +
                   ", not a regular file: choose another outfile");
    }
    for (const read_file& read : reads) {
        if (identity_of(status) == read.identity) {
            throw Stop("The output file " + outfile + " is the " + read.role + " " + read.path +
                       ": choose another outfile");
        }
    }
}

[[noreturn]] void cannot_write(const std::string& outfile, int error) {
    throw Stop("Cannot write the output file " + outfile + ": " + std::strerror(error));
}

// Six letters or digits, for a name no other run is likely to pick; the exclusive creation
// settles the rare clash.
std::string random_suffix() {
    static constexpr char letters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) {
        c = letters[pick(source)];
    }
    return suffix;
}

// Longest part of the output's name kept in the temporary name, which must stay within the
// 255 bytes a name may have.
constexpr std::size_t kept_name = 200;

} // namespace

atomic_output::atomic_output(const std::string& outfile, std::vector<read_file> reads)
    : outfile_(outfile), reads_(std::move(reads)) {
    target_ = netcdf_library_path(outfile);
    struct stat status {};
    const bool exists = stat(target_.c_str(), &status) == 0;
    if (exists) {
        refuse_existing(outfile_, status, reads_);
        // The library would have opened the file for writing; one that may not be written is
        // not replaced either.
        if (access(target_.c_str(), W_OK) != 0) {
            throw Stop("Cannot create the output file " + outfile_ + ": " + std::strerror(errno));
        }
        kept_mode_ = status.st_mode & 0777;
        std::error_code error;
        const fs::path resolved = fs::canonical(target_, error);
        if (!error) {
            target_ = resolved.string();
        }
    }
    const fs::path target(target_);
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") {
        throw Stop("The output file " + outfile_ + " names no file: choose another outfile");
    }
    folder_ = target.has_parent_path() ? target.parent_path().string() : ".";

    const std::string stem = (fs::path(folder_) / ("." + name.substr(0, kept_name))).string();
    const ending_signals_held held;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string candidate = stem + ".korva-" + random_suffix();
        fd_ = unique_fd(open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        error = fd_.is_open() ? 0 : errno;
        if (fd_.is_open()) {
            temporary_ = candidate;
        }
    }
    if (error != 0) {
        throw Stop("Cannot create the output file " + outfile_ + ": " + std::strerror(error));
    }
    remove_on_signal(temporary_);
    pending_ = true;
}

atomic_output::atomic_output(atomic_output&& other) noexcept {
    *this = std::move(other);
}

atomic_output& atomic_output::operator=(atomic_output&& other) noexcept {
    if (this != &other) {
        discard();
        outfile_ = std::move(other.outfile_);
        target_ = std::move(other.target_);
        folder_ = std::move(other.folder_);
        temporary_ = std::move(other.temporary_);
        reads_ = std::move(other.reads_);
        kept_mode_ = other.kept_mode_;
        fd_ = std::move(other.fd_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

atomic_output::~atomic_output() {
    discard();
}

void atomic_output::discard() noexcept {
    if (pending_) {
        fd_.reset();
        unlink(temporary_.c_str());
        forget_remove_on_signal();
        pending_ = false;
    }
}

void atomic_output::commit() {
    // As the file it replaces was: the library, writing over it, would have kept them. Set
    // only now, when nothing writes the file any more.
    if (kept_mode_ && fchmod(fd_.get(), *kept_mode_) != 0) {
        cannot_write(outfile_, errno);
    }
    // A write the system reports only when the data reaches the disk (a full disk, a network
    // file system) must stop the run before the file replaces anything.
    if (fsync(fd_.get()) != 0) {
        cannot_write(outfile_, errno);
    }
    if (fd_.reset() != 0) {
        cannot_write(outfile_, errno);
    }
    struct stat status {};
    if (stat(target_.c_str(), &status) == 0) {
        refuse_existing(outfile_, status, reads_);
    }
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
        cannot_write(outfile_, errno);
    }
    pending_ = false;
    forget_remove_on_signal();
    // The rename itself lasts through a crash of the system once the folder is on the disk;
    // a folder that cannot be flushed leaves the file in place all the same.
    const unique_fd folder(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open()) {
        (void)fsync(folder.get());
    }
}

} // namespace korva
