#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <vector>

namespace korva {

// Where a netCDF file of a classic format (CDF-1, CDF-2 or CDF-5) keeps the values of its
// variables, as its header records it. Every value is stored big-endian at a fixed place: a
// variable without the record dimension from its begin on, one with it from its begin on in
// each record, the records following each other at a stride of record_bytes.

// The values of one variable: from begin, bytes in all, or in each record for a record
// variable (without the padding to 4 bytes that follows them in a record).
struct classic_variable {
    std::uint64_t begin = 0;
    std::uint64_t bytes = 0;
    bool record = false;
};

struct classic_layout {
    int version = 1;           // the format's version byte: 1, 2 or 5
    std::uint64_t numrecs = 0; // 0 also for a streaming file, which has not recorded its records
    std::uint64_t record_bytes = 0;          // the stride of the records
    std::vector<classic_variable> variables; // by variable id, the order of the header

    // The offset of the values of variable varid in record (0 for a variable without the
    // record dimension).
    std::uint64_t offset(int varid, std::uint64_t record) const;
    // The number of bytes the file must hold so that every value of every variable lies in it.
    std::uint64_t data_end() const;
};

// The bytes of a value of the external type, as the classic formats store it (64bit-data's
// types too); 0 for a type they do not have.
std::uint64_t classic_type_size(std::uint64_t type);

// The layout of the header read from the stream positioned at the file's first byte;
// std::nullopt when the stream does not hold a whole classic header, the stream then being at
// its end if the header was cut short.
std::optional<classic_layout> read_classic_layout(std::istream& header);

// The same, read from the file open as fd at explicit offsets, which leaves the descriptor's
// own position alone; eof is set when the header was cut short.
std::optional<classic_layout> read_classic_layout(int fd, bool* eof = nullptr);

// True when the file open as fd begins as a classic-format file does: "CDF" and the version
// byte 1, 2 or 5, as the netCDF library tells the formats apart.
bool is_classic_format(int fd);

// The place of the number of records in the header of a file of the layout's version: its
// offset and width in bytes.
struct numrecs_field {
    std::uint64_t offset = 4;
    std::size_t bytes = 4;
};
numrecs_field numrecs_place(int version);

} // namespace korva
