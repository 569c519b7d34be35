/*
 * Damages a file in place without changing its length. damage_bytes loads the whole file, turns
 * the fuzzer's bytes into edits, each taking a region, an offset, a kind and a value in that
 * order, and writes the result back.
 */
#include "damage.hpp"

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace korva::fuzz {

namespace {

constexpr std::array<std::uint64_t, 10> edge_values = {
    0, 1, 4, 8, 0x7F, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 1ull << 62, ~0ull,
};

// Where an edit falls: the first 64 bytes (the magic numbers, a classic header's counts, an
// HDF5 superblock), the first 1 KiB, the first 8 KiB (an HDF5 file's first object headers),
// or anywhere.
std::size_t offset(byte_reader& in, std::size_t size) {
    constexpr std::array<std::size_t, 3> regions = {64, 1024, 8192};
    const std::size_t region = in.below(4);
    // A choice of 3 means the whole file; the minimum keeps the span inside a file shorter than
    // its region.
    const std::size_t span = region < regions.size() ? std::min(size, regions[region]) : size;
    return in.below(span);
}

void put(std::string& bytes, std::size_t at, std::uint64_t value, int width, bool big_endian) {
    for (int i = 0; i < width && at + static_cast<std::size_t>(i) < bytes.size(); ++i) {
        const int shift = 8 * (big_endian ? width - 1 - i : i);
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> shift & 0xFF);
    }
}

} // namespace

void damage_bytes(const std::filesystem::path& path, byte_reader& in) {
    std::string bytes;
    {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    // A file that cannot be opened also reads as empty, and is not created here.
    if (bytes.empty()) {
        return;
    }
    // Each turn uses up at least one byte, so the loop ends. If they run out right after the
    // offset, the byte there is set to 0.
    while (!in.empty()) {
        const std::size_t at = offset(in, bytes.size());
        switch (in.below(4)) {
        case 0:
            bytes[at] = static_cast<char>(in.byte());
            break;
        case 1:
            bytes[at] = static_cast<char>(bytes[at] ^ (1 << in.below(8)));
            break;
        case 2:
            // Four bytes keep only the low half of an edge value, so 1ull << 62 is written as 0.
            put(bytes, at, edge_values[in.below(edge_values.size())], 4, true);
            break;
        default:
            put(bytes, at, edge_values[in.below(edge_values.size())], 8, false);
            break;
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace korva::fuzz
