#pragma once

#include "byte_reader.hpp"

#include <filesystem>

namespace korva::fuzz {

// Overwrites bytes of the file at path by edits read from the bytes until they are used up:
// a byte set or one of its bits flipped, or a field set to a count, length or address at its
// edges, 4 bytes big-endian as in a classic header or 8 bytes little-endian as in the
// metadata of an HDF5 file. Offsets fall mostly in the first bytes of the file, where its
// header and metadata are.
void damage_bytes(const std::filesystem::path& path, byte_reader& in);

} // namespace korva::fuzz
