#pragma once

#include "file_checks.hpp"
#include "unique_fd.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korva {

// A file the run reads, opened once by the program itself: what the path names is checked on
// the descriptor before anything reads it, the netCDF library is handed that descriptor
// (library_path), never the path, so that what was checked is what is read, and the file's
// identity and length stay known while the run reads it.
class file_watch {
  public:
    // Opens the file at path read only, named role and shown in messages ("the weights file
    // weights.nc"). Stops when the path names something other than a regular file, which is
    // refused before it is opened: a FIFO would wait for a writer, a device would be read
    // without end. A path that cannot be opened leaves the watch closed, with the reason in
    // open_error(), for the caller to report.
    file_watch(const std::string& path, std::string role, std::string shown);
    file_watch() = default; // watches no file

    bool is_open() const { return fd_.is_open(); }
    int open_error() const { return open_error_; }
    int fd() const { return fd_.get(); }
    const std::string& shown() const { return shown_; }
    // The file as messages name it: "the <role> <shown>".
    std::string description() const { return "the " + role_ + " " + shown_; }
    // The path the netCDF library opens the file by (descriptor_path); for an open watch.
    std::string library_path() const { return descriptor_path(fd_.get(), description()); }
    // What a crash says while the file is read (see crash_context); it lasts as long as the
    // watch, wherever the watch is moved.
    const std::string& crash_note() const;

    // The file as the output check compares it; none for a closed watch.
    std::optional<read_file> as_read_file() const;

    // Stops when the file is now shorter than when it was opened: what the library reads
    // beyond the end of a file it reads as zeros, without an error. Does nothing for a closed
    // watch.
    void refuse_shrunk() const;

    // The whole contents, read from the start. Stops when the file holds more than most
    // bytes, before reading them.
    std::string contents(std::size_t most) const;

  private:
    unique_fd fd_;
    int open_error_ = 0;
    std::string role_;
    std::string shown_;
    file_identity identity_;
    std::uint64_t size_at_open_ = 0;
    std::unique_ptr<const std::string> crash_note_;
};

// The watch of the netCDF file at path, opened as the library would have opened the path (see
// netcdf_library_path), shown as configured. Besides the checks of every watch, the path must
// name a local file (refuse_unusable_path), and a file of a classic format must hold the whole
// header and every value it places (refuse_truncated_file).
file_watch watch_netcdf_file(const std::string& path, std::string role);

} // namespace korva
