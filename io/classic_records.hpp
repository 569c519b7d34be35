#pragma once

#include "classic_layout.hpp"
#include "unique_fd.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korva {

// The records of a classic-format file, written by the program itself once the netCDF library
// has defined the file, written what comes before the records, and closed it. The bytes are
// those the library would write: each value big-endian at the place the header gives it, and
// at the end the number of records in the header.
//
// The library writes a large variable through a buffer of its own, a piece at a time, turning
// each value into the file's byte order on the way, and the system copies every piece into
// its page cache. Here each record is put together in a buffer of its own, its values put
// there already in the file's byte order by whoever computes them (on any thread, parts of a
// record at once), and written in one call: straight from that buffer to the disk where the
// file system allows it (O_DIRECT), without a copy into the page cache, whose fresh memory
// costs more to fill than the disk takes to write. Such writes cover whole blocks of the
// file; the piece of a block that a record shares with the next is kept and written with it.
// Where writes straight to the disk are refused, each record goes through the page cache, in
// one call all the same.
class classic_records {
  public:
    classic_records() = default; // writes to no file
    // The records of the file open for writing as fd, which the library has closed; outfile
    // names it in messages. Stops when its header cannot be read, or when the memory of the
    // two buffers of records in flight cannot be had.
    classic_records(int fd, std::string outfile);
    classic_records(classic_records&&) noexcept = default;
    classic_records& operator=(classic_records&&) noexcept = default;
    ~classic_records();

    // Where the values of variable varid in record go before the record is written: the
    // bytes of the variable in the buffer of the record. Records record and record + 1 have
    // buffers of their own; the buffer of record is free for record + 2 once record is
    // written.
    std::span<std::byte> values(int varid, std::uint64_t record);
    // Writes record, whose values must all be in place, once the records before it are.
    // Stops, naming the file and the system's reason, when the system does not take them.
    void write(std::uint64_t record);
    // Writes what is left of the records written and gives the header their number.
    void finish();

    const classic_layout& layout() const { return layout_; }

  private:
    struct aligned_free {
        void operator()(std::byte* memory) const;
    };
    using aligned_buffer = std::unique_ptr<std::byte[], aligned_free>;

    // The first byte of the file the buffer of record holds: the start of the block its
    // values begin in.
    std::uint64_t buffer_start(std::uint64_t record) const;
    void write_through_cache(std::span<const std::byte> bytes, std::uint64_t offset) const;

    int fd_ = -1;
    unique_fd direct_; // the file opened again to be written straight to the disk; none: refused
    std::string outfile_;
    classic_layout layout_;
    std::uint64_t records_start_ = 0; // the offset of the first record
    // The bytes of a record between the values of its variables and after the last, from the
    // record's start: the library leaves them 0.
    struct gap {
        std::uint64_t from = 0;
        std::uint64_t bytes = 0;
    };
    std::vector<gap> gaps_;
    std::array<aligned_buffer, 2> buffers_;
    std::uint64_t written_ = 0; // the records written
    // The bytes of the block where the next record begins that come before it, and their
    // offset: written with that record.
    std::vector<std::byte> carried_;
    std::uint64_t carried_from_ = 0;
};

} // namespace korva
