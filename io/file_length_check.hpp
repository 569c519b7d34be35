#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace korva {

// A netCDF file of a classic format (CDF-1, CDF-2 or CDF-5) places every variable at an offset
// its header records. When such a file is cut short, the library reads the missing values as
// zeros without an error, so a truncated file would pass for a complete one.

// The number of bytes a classic-format file must hold so that every value of every variable
// lies in it: the largest end of a variable's data, from the header read from the stream
// positioned at the file's first byte. std::nullopt when the stream does not hold a whole
// classic header; the stream is then at its end if the header was cut short.
std::optional<std::uint64_t> classic_data_end(std::istream& header);

// The bytes of a value of the external type, as the classic formats store it (64bit-data's
// types too); 0 for a type they do not have.
std::uint64_t classic_type_size(std::uint64_t type);

// Stops when the file open for reading as fd, named path in the message, is of a classic format
// (it begins with "CDF" and the version byte 1, 2 or 5, as the library tells the formats apart)
// and its header is cut short, cannot be read, or places data beyond the file's end. Called
// before the library opens the file: the library opens a header cut short as if zeros
// followed, and some damaged headers crash it. Files of the HDF5-based format check their own
// length when opened.
void refuse_truncated_file(int fd, const std::string& path);

} // namespace korva
