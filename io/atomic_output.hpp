#pragma once

#include "file_checks.hpp"
#include "unique_fd.hpp"

#include <sys/types.h>

#include <string>
#include <vector>

namespace korva {

// The format of an output file, which decides how it can be staged: the HDF5 library, which
// writes the netCDF-4 formats, needs the file to have a name while it writes it.
enum class output_format { classic, offset64, data64, netcdf4, netcdf4_classic };

// Whether files of the format are written by the HDF5 library.
inline bool hdf5_based(output_format format) {
    return format == output_format::netcdf4 || format == output_format::netcdf4_classic;
}

// The output file of a run, put in place whole. It is written in the folder of the file outfile
// names (through links), held open by the program and handed to the netCDF library by its
// descriptor (library_path), so that no name can be swapped under it. Where the file system
// allows it (and the format does), it has no name at all until commit() links it into place
// (O_TMPFILE): a run that ends in any way before, SIGKILL too, leaves nothing. Elsewhere it is
// written under a temporary name of its own, ".<name>.korva-XXXXXX", created exclusively.
// Until commit() a file already at outfile stays as it was, and two runs writing the same
// outfile never mix: the last to commit wins, whole. While it is written, only its owner may
// read it (mode 0600). Destroyed before commit() (a stop), it removes the temporary file, as
// a signal that ends the run does (signal_cleanup.hpp). The folder is held open from the start,
// so a folder moved meanwhile gets the output where it is.
class atomic_output {
  public:
    // Before anything is created, stops when outfile, as the netCDF library would take the
    // path (netcdf_library_path), names no local file (refuse_unusable_path), or names an
    // existing file that is not a regular file, that is one of reads, the files the run reads,
    // or that the process may not write; then creates the file. The result gets the
    // permissions of the file it replaces, or those of a new file under the process's umask,
    // which is read here: made while the process has no other thread.
    atomic_output(const std::string& outfile, std::vector<read_file> reads,
                  output_format format = output_format::classic);
    atomic_output() = default; // holds no file
    atomic_output(atomic_output&& other) noexcept;
    atomic_output& operator=(atomic_output&& other) noexcept;
    atomic_output(const atomic_output&) = delete;
    atomic_output& operator=(const atomic_output&) = delete;
    ~atomic_output();

    // The path to write the output at: the descriptor's (descriptor_path).
    std::string library_path() const;
    // The descriptor the file is held open by, for writing; -1 when the output holds none.
    int descriptor() const { return fd_.get(); }
    const std::string& outfile() const { return outfile_; }
    output_format format() const { return format_; }

    // Puts the written file in place, once its writer has closed it: it gets its final
    // permissions and is flushed to the disk; outfile is checked again as before its creation,
    // and the file is renamed onto it (first linked to a temporary name, if it has none).
    // Stops, removing the temporary file, when any of this fails.
    void commit();

  private:
    std::string outfile_; // as configured, for messages
    std::string name_;    // the name of the file outfile names (through links), in folder_
    std::string folder_shown_;
    unique_fd folder_;      // the folder of the output
    std::string temporary_; // the file's temporary name in folder_; empty while it has none
    std::vector<read_file> reads_;
    output_format format_ = output_format::classic;
    mode_t final_mode_ = 0;
    unique_fd fd_;
    bool pending_ = false; // the file exists and has not been put in place

    void create_named();
    void link_to_temporary_name();
    [[noreturn]] void cannot_create(int error) const;
    void discard() noexcept;
};

} // namespace korva
