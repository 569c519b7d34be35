#pragma once

#include "file_checks.hpp"
#include "unique_fd.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace korva {

// A file the run reads, held open by the program itself beside any handle the netCDF library
// opens on it: what the path names is checked before anything reads it, and the file's
// identity and length stay known while the run reads it.
class file_watch {
  public:
    // Opens the file at path read only, named role and shown in messages ("the weights file
    // weights.nc"). Stops when the path names something other than a regular file, which is
    // refused before it is opened: a FIFO would wait for a writer, a device would be read
    // without end. A path that cannot be opened leaves the watch closed, with the reason in
    // open_error(): the caller reports it, or leaves the report to the library's own open.
    file_watch(const std::string& path, std::string role, std::string shown);
    file_watch() = default; // watches no file

    bool is_open() const { return fd_.is_open(); }
    int open_error() const { return open_error_; }
    int fd() const { return fd_.get(); }
    const std::string& shown() const { return shown_; }

    // The file as the output check compares it; none for a closed watch.
    std::optional<read_file> as_read_file() const;

    // Stops when the file is now shorter than when it was opened: what the library reads
    // beyond the end of a file it reads as zeros, without an error. Does nothing for a closed
    // watch.
    void refuse_shrunk() const;

    // The whole contents, read from the start.
    std::string contents() const;

  private:
    unique_fd fd_;
    int open_error_ = 0;
    std::string role_;
    std::string shown_;
    file_identity identity_;
    std::uint64_t size_at_open_ = 0;
};

// The watch of a netCDF file the library is then given path to open, as it will open it (see
// netcdf_library_path), shown as configured. Besides the checks of every watch, a file of a
// classic format must hold the whole header and every value it places (refuse_truncated_file).
file_watch watch_netcdf_file(const std::string& path, std::string role);

} // namespace korva
