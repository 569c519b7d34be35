#pragma once

#include "netcdf_file.hpp"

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

// Stops when the file nc, open in the library, is of a classic format and shorter
// than its header says, or its header itself is cut short (the library opens such a file as
// if zeros followed). Files of the HDF5-based format check their own length when opened.
void refuse_truncated_file(const netcdf_file& nc);

} // namespace korva
