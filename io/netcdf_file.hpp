#pragma once

#include "netcdf_check.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace korva {

class atomic_output;
class file_watch;

// The one owner of an open netCDF file. Files are opened and created with an I/O buffer of
// io_buffer_bytes: the library's default follows the file system's block size, a few
// kilobytes, and moves every large variable in pieces of that size, each with a seek of its
// own; a mebibyte moves the same bytes in a hundredth of the calls. A file of which the
// library reads only small variables and single values, its large ones read by the program
// itself, takes value_buffer_bytes: each value of a record variable costs the library a read
// of its whole buffer. The buffer changes nothing in the files themselves.
//
// Move-only. close() and sync() pass their status to the status check; the destructor closes
// a file that is still open without a check, so that a stop on the way out of a run never
// leaves a file open and never replaces the stop's own message. Each file has a role in the run
// ("weights file", "input file", "output file"), by which messages name it.
class netcdf_file {
  public:
    static constexpr std::size_t io_buffer_bytes = std::size_t{1} << 20;
    static constexpr std::size_t value_buffer_bytes = std::size_t{1} << 16;

    // The file the watch holds open, read only (NC_NOWRITE), through its descriptor, with a
    // buffer of buffer_bytes; named as the watch names it. A watch that could not open its
    // file stops as the library's open of the path would have, with the reason the system
    // gave.
    static netcdf_file open(const file_watch& file, std::size_t buffer_bytes = io_buffer_bytes);
    // The file at path, watched while the library opens it (watch_netcdf_file).
    static netcdf_file open(const std::string& path, std::string_view role = "file");
    // The output file that output stages, through its descriptor, in the format output was
    // made for; it starts in define mode. Messages name it by the path it is put at in the end.
    static netcdf_file create(const atomic_output& output, std::string_view role);
    // A new file at path, replacing one of that name (NC_CLOBBER), in the format of mode
    // (classic by default, NC_NETCDF4); it starts in define mode. Messages name it by shown
    // when it is given.
    static netcdf_file create(const std::string& path, std::string_view role = "file",
                              std::string_view shown = {}, int mode = 0);

    netcdf_file() = default; // holds no file
    netcdf_file(netcdf_file&& other) noexcept;
    netcdf_file& operator=(netcdf_file&& other) noexcept;
    netcdf_file(const netcdf_file&) = delete;
    netcdf_file& operator=(const netcdf_file&) = delete;
    ~netcdf_file();

    int id() const { return id_; }
    const std::string& path() const { return path_; }
    // The file as messages name it: "the <role> <path>".
    const std::string& description() const { return description_; }

    // The status check of a call that does verb to item of this file.
    void check(int status, std::string_view verb, const netcdf_item& item = {}) const {
        check_netcdf(status, verb, item, description_);
    }
    bool is_open() const { return id_ >= 0; }

    // Has the library write out what it still buffers; the file stays open.
    void sync() const;
    // Closes the file; the handle then holds none, whatever the status.
    void close();
    // Gives the file up without a check: a file created and still in define mode is removed,
    // so that a definition cut short leaves no file that looks complete.
    void abort() noexcept;

  private:
    netcdf_file(std::string path, std::string description, int id)
        : path_(std::move(path)), description_(std::move(description)), id_(id) {}
    void release() noexcept;

    std::string path_;
    std::string description_;
    int id_ = -1;
};

} // namespace korva
