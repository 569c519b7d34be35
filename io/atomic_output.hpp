#pragma once

#include "file_checks.hpp"
#include "unique_fd.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korva {

// The output file of a run, put in place whole. It is written under a temporary name of its
// own, ".<name>.korva-XXXXXX" in the folder of the file outfile names (through links), and
// renamed onto that file by commit() only. Until then a file already at outfile stays as it
// was, and two runs writing the same outfile never mix: the last to commit wins, whole.
// Destroyed before commit() (a stop), it removes the temporary file, as a signal that ends the
// run does (signal_cleanup.hpp).
class atomic_output {
  public:
    // Before anything is created, stops when outfile, as the netCDF library would take the
    // path (netcdf_library_path), names an existing file that is not a regular file, that is
    // one of reads, the files the run reads, or that the process may not write; then creates
    // the temporary file, exclusively.
    // The result gets the permissions of the file it replaces, or those of a new file under
    // the process's umask.
    atomic_output(const std::string& outfile, std::vector<read_file> reads);
    atomic_output() = default; // holds no file
    atomic_output(atomic_output&& other) noexcept;
    atomic_output& operator=(atomic_output&& other) noexcept;
    atomic_output(const atomic_output&) = delete;
    atomic_output& operator=(const atomic_output&) = delete;
    ~atomic_output();

    // The path to write the output at.
    const std::string& temporary_path() const { return temporary_; }

    // Puts the written file in place, once its writer has closed it: it is flushed to the
    // disk, outfile is checked again as before its creation, and the file is renamed onto it.
    // Stops, removing the temporary file, when any of this fails.
    void commit();

  private:
    std::string outfile_; // as configured, for messages
    std::string target_;  // the file outfile names, through links
    std::string folder_;  // the folder of target_ and of the temporary file
    std::string temporary_;
    std::vector<read_file> reads_;
    std::optional<mode_t> kept_mode_; // the permissions of the file replaced
    unique_fd fd_;
    bool pending_ = false; // the temporary file exists and has not been put in place

    void discard() noexcept;
};

} // namespace korva
