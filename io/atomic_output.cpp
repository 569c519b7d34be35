#include "atomic_output.hpp"

#include "signal_cleanup.hpp"
#include "stop.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Makes a file of a free temporary name, ".<name>.korva-XXXXXX", with make(candidate), which
// returns 0 or the reason it failed; an existing name is tried again with another suffix.
// Returns the name made, or nothing with the reason in error.
std::string make_temporary_name(const std::string& name,
                                const std::function<int(const std::string&)>& make, int& error) {
    std::string stem = ".";
    stem.append(name, 0, kept_name);
    stem.append(".korva-");
    error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const std::string candidate = stem + random_suffix();
        error = make(candidate);
        if (error == 0) {
            return candidate;
        }
    }
    return {};
}

// The permissions of a new file: 0666 under the umask, which can only be read by setting it;
// it is set back at once.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The reasons an open with O_TMPFILE fails where the kernel or the file system has no files
// without a name.
bool no_unnamed_files(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

} // namespace

atomic_output::atomic_output(const std::string& outfile, std::vector<read_file> reads,
                             output_format format)
    : outfile_(outfile), reads_(std::move(reads)), format_(format) {
    refuse_unusable_path(outfile, "output file");
    std::string target = netcdf_library_path(outfile);
    struct stat status {};
    if (stat(target.c_str(), &status) == 0) {
        refuse_existing(outfile_, status, reads_);
        // The library would have opened the file for writing; one that may not be written is
        // not replaced either.
        if (access(target.c_str(), W_OK) != 0) {
            throw Stop("Cannot create the output file " + outfile_ + ": " + std::strerror(errno));
        }
        final_mode_ = status.st_mode & 0777;
        std::error_code error;
        const fs::path resolved = fs::canonical(target, error);
        if (!error) {
            target = resolved.string();
        }
    } else {
        final_mode_ = new_file_mode();
    }
    const fs::path path(target);
    name_ = path.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw Stop("The output file " + outfile_ + " names no file: choose another outfile");
    }
    folder_shown_ = path.has_parent_path() ? path.parent_path().string() : ".";
    folder_ = unique_fd(open(folder_shown_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.is_open()) {
        cannot_create(errno);
    }
    if (!hdf5_based(format_)) {
        fd_ = unique_fd(openat(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd_.is_open() && !no_unnamed_files(errno)) {
            cannot_create(errno);
        }
    }
    if (!fd_.is_open()) {
        create_named();
    }
    pending_ = true;
    // Whatever the umask left of 0600, the owner writes the file through the library's own
    // open of it, and no one else reads it.
    if (fchmod(fd_.get(), 0600) != 0) {
        const int error = errno;
        discard();
        cannot_create(error);
    }
}

void atomic_output::create_named() {
    const ending_signals_held held;
    int error = 0;
    temporary_ = make_temporary_name(
        name_,
        [&](const std::string& candidate) {
            fd_ = unique_fd(openat(folder_.get(), candidate.c_str(),
                                   O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            return fd_.is_open() ? 0 : errno;
        },
        error);
    if (error != 0) {
        cannot_create(error);
    }
    remove_on_signal(folder_.get(), temporary_);
}

void atomic_output::link_to_temporary_name() {
    const std::string from = library_path();
    const ending_signals_held held;
    int error = 0;
    temporary_ = make_temporary_name(
        name_,
        [&](const std::string& candidate) {
            return linkat(AT_FDCWD, from.c_str(), folder_.get(), candidate.c_str(),
                          AT_SYMLINK_FOLLOW) == 0
                       ? 0
                       : errno;
        },
        error);
    if (error != 0) {
        cannot_write(outfile_, error);
    }
    remove_on_signal(folder_.get(), temporary_);
}

[[noreturn]] void atomic_output::cannot_create(int error) const {
    // Where the system refuses the creation itself, the folder is the cause.
    const std::string where =
        error == EACCES || error == EPERM ? " in the folder " + folder_shown_ : "";
    throw Stop("Cannot create the output file " + outfile_ + where + ": " + std::strerror(error));
}

atomic_output::atomic_output(atomic_output&& other) noexcept {
    *this = std::move(other);
}

atomic_output& atomic_output::operator=(atomic_output&& other) noexcept {
    if (this != &other) {
        discard();
        outfile_ = std::move(other.outfile_);
        name_ = std::move(other.name_);
        folder_shown_ = std::move(other.folder_shown_);
        folder_ = std::move(other.folder_);
        temporary_ = std::move(other.temporary_);
        reads_ = std::move(other.reads_);
        format_ = other.format_;
        final_mode_ = other.final_mode_;
        fd_ = std::move(other.fd_);
        pending_ = std::exchange(other.pending_, false);
    }
    return *this;
}

atomic_output::~atomic_output() {
    discard();
}

std::string atomic_output::library_path() const {
    return descriptor_path(fd_.get(), "the output file " + outfile_);
}

void atomic_output::discard() noexcept {
    if (pending_) {
        fd_.reset();
        if (!temporary_.empty()) {
            unlinkat(folder_.get(), temporary_.c_str(), 0);
        }
        forget_remove_on_signal();
        pending_ = false;
    }
}

void atomic_output::commit() {
    // As the file it replaces was (the library, writing over it, would have kept them), or as
    // a new file would be. Set only now, when nothing writes the file any more.
    if (fchmod(fd_.get(), final_mode_) != 0) {
        cannot_write(outfile_, errno);
    }
    // A write the system reports only when the data reaches the disk (a full disk, a network
    // file system) must stop the run before the file replaces anything.
    if (fsync(fd_.get()) != 0) {
        cannot_write(outfile_, errno);
    }
    struct stat written {};
    if (fstat(fd_.get(), &written) != 0) {
        cannot_write(outfile_, errno);
    }
    if (temporary_.empty()) {
        link_to_temporary_name();
    }
    if (fd_.reset() != 0) {
        cannot_write(outfile_, errno);
    }
    struct stat status {};
    if (fstatat(folder_.get(), name_.c_str(), &status, 0) == 0) {
        refuse_existing(outfile_, status, reads_);
    }
    // A process that may write the folder could have put another file under the temporary
    // name; that one is neither put in place nor removed.
    if (fstatat(folder_.get(), temporary_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        identity_of(status) != identity_of(written)) {
        const std::string name = std::exchange(temporary_, std::string());
        throw Stop("Cannot write the output file " + outfile_ + ": its temporary name " + name +
                   " names another file now");
    }
    if (renameat(folder_.get(), temporary_.c_str(), folder_.get(), name_.c_str()) != 0) {
        cannot_write(outfile_, errno);
    }
    pending_ = false;
    forget_remove_on_signal();
    // The rename itself lasts through a crash of the system once the folder is on the disk;
    // a folder that cannot be flushed leaves the file in place all the same.
    const unique_fd folder(openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.is_open()) {
        (void)fsync(folder.get());
    }
}

} // namespace korva
