#include "classic_layout.hpp"

#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <streambuf>

namespace korva {

namespace {

// The header layout of the classic formats: big-endian integers, tags of 4 bytes, and counts
// (numbers of elements, dimension lengths, dimension ids, variable sizes) of 4 bytes, or of
// 8 bytes in CDF-5; variable offsets of 4 bytes in CDF-1 and of 8 bytes otherwise. Names and
// attribute values are padded to a multiple of 4 bytes.
constexpr std::uint32_t tag_absent = 0;
constexpr std::uint32_t tag_dimension = 0x0A;
constexpr std::uint32_t tag_variable = 0x0B;
constexpr std::uint32_t tag_attribute = 0x0C;

using u64 = std::uint64_t;
constexpr u64 u64_max = std::numeric_limits<u64>::max();

// a * b, or u64_max when it does not fit.
u64 times(u64 a, u64 b) {
    return b != 0 && a > u64_max / b ? u64_max : a * b;
}

// a + b, or u64_max when it does not fit.
u64 plus(u64 a, u64 b) {
    return a > u64_max - b ? u64_max : a + b;
}

u64 round_up_to_4(u64 n) {
    return n > u64_max - 3 ? u64_max : (n + 3) / 4 * 4;
}

// Reads the header's fields in order; the first field that is missing or malformed sets
// failed, after which every field reads as 0 and no loop over elements goes on.
class header_reader {
  public:
    explicit header_reader(std::istream& in) : in_(in) {}

    bool failed() const { return failed_; }
    void fail() { failed_ = true; }
    int version() const { return version_; }

    // The format's version byte after the magic "CDF": 1, 2 or 5.
    void read_magic() {
        char magic[4] = {};
        if (!in_.read(magic, 4) || magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F' ||
            (magic[3] != 1 && magic[3] != 2 && magic[3] != 5)) {
            fail();
            return;
        }
        version_ = magic[3];
    }

    u64 tag() { return big_endian(4); }
    // The number of records; 0 for a streaming file, whose field has all bits set.
    u64 numrecs() {
        const u64 value = count();
        const u64 streaming = version_ == 5 ? u64_max : 0xFFFFFFFFu;
        return value == streaming ? 0 : value;
    }
    u64 count() { return big_endian(version_ == 5 ? 8 : 4); }
    u64 offset() { return big_endian(version_ == 1 ? 4 : 8); }

    void skip(u64 bytes) {
        if (failed_ || bytes > static_cast<u64>(std::numeric_limits<std::streamsize>::max())) {
            fail();
            return;
        }
        in_.ignore(static_cast<std::streamsize>(bytes));
        if (static_cast<u64>(in_.gcount()) != bytes) {
            fail();
        }
    }

    void skip_name() { skip(round_up_to_4(count())); }

    // A list's tag and number of elements; an absent list has none.
    u64 list(u64 expected_tag) {
        const u64 found = tag();
        const u64 elements = count();
        if (found == tag_absent && elements == 0) {
            return 0;
        }
        if (found != expected_tag) {
            fail();
            return 0;
        }
        return elements;
    }

    void skip_attributes() {
        const u64 attributes = list(tag_attribute);
        for (u64 a = 0; a < attributes && !failed_; ++a) {
            skip_name();
            const u64 size = classic_type_size(tag());
            if (size == 0) {
                fail();
            }
            skip(round_up_to_4(times(count(), size)));
        }
    }

  private:
    u64 big_endian(int bytes) {
        if (failed_) {
            return 0;
        }
        unsigned char buffer[8] = {};
        if (!in_.read(reinterpret_cast<char*>(buffer), bytes)) {
            fail();
            return 0;
        }
        u64 value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | buffer[i];
        }
        return value;
    }

    std::istream& in_;
    int version_ = 1;
    bool failed_ = false;
};

classic_variable read_variable(header_reader& in, const std::vector<u64>& dim_lengths) {
    in.skip_name();
    classic_variable extent;
    u64 values = 1;
    const u64 ndims = in.count();
    for (u64 i = 0; i < ndims && !in.failed(); ++i) {
        const u64 dimid = in.count();
        if (dimid >= dim_lengths.size()) {
            in.fail();
        } else if (i == 0 && dim_lengths[dimid] == 0) {
            // The record dimension (length 0) can only be a variable's first, slowest one.
            extent.record = true;
        } else {
            values = times(values, dim_lengths[dimid]);
        }
    }
    in.skip_attributes();
    const u64 size = classic_type_size(in.tag());
    if (size == 0) {
        in.fail();
    }
    in.count(); // the stored size, which the library recomputes from the shape as we do
    extent.begin = in.offset();
    extent.bytes = times(values, size);
    return extent;
}

// The bytes of one record: every record variable's values, each padded to 4 bytes, except
// when there is a single record variable, whose records follow one another unpadded.
u64 record_size(const std::vector<classic_variable>& variables) {
    u64 size = 0;
    u64 unpadded = 0;
    std::size_t count = 0;
    for (const classic_variable& v : variables) {
        if (v.record) {
            size = plus(size, round_up_to_4(v.bytes));
            unpadded = v.bytes;
            ++count;
        }
    }
    return count == 1 ? unpadded : size;
}

std::optional<classic_layout> read_layout(std::istream& header) {
    header_reader in(header);
    in.read_magic();
    classic_layout layout;
    layout.version = in.version();
    layout.numrecs = in.numrecs();

    std::vector<u64> dim_lengths;
    const u64 dims = in.list(tag_dimension);
    for (u64 d = 0; d < dims && !in.failed(); ++d) {
        in.skip_name();
        dim_lengths.push_back(in.count());
    }
    in.skip_attributes();
    const u64 vars = in.list(tag_variable);
    for (u64 v = 0; v < vars && !in.failed(); ++v) {
        layout.variables.push_back(read_variable(in, dim_lengths));
    }
    if (in.failed()) {
        return std::nullopt;
    }
    layout.record_bytes = record_size(layout.variables);
    return layout;
}

// The bytes of the file open as fd from its start, as a stream for the header reader; it reads
// at explicit offsets and leaves the descriptor's own position alone.
class descriptor_reader : public std::streambuf {
  public:
    explicit descriptor_reader(int fd) : fd_(fd) {}

  protected:
    int_type underflow() override {
        const ssize_t got = pread(fd_, buffer_.data(), buffer_.size(), offset_);
        if (got <= 0) {
            return traits_type::eof();
        }
        offset_ += got;
        setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
        return traits_type::to_int_type(buffer_[0]);
    }

  private:
    int fd_;
    off_t offset_ = 0;
    std::array<char, 1 << 16> buffer_{};
};

} // namespace

std::uint64_t classic_type_size(std::uint64_t type) {
    switch (type) {
    case NC_BYTE:
    case NC_CHAR:
    case NC_UBYTE:
        return 1;
    case NC_SHORT:
    case NC_USHORT:
        return 2;
    case NC_INT:
    case NC_UINT:
    case NC_FLOAT:
        return 4;
    case NC_DOUBLE:
    case NC_INT64:
    case NC_UINT64:
        return 8;
    default:
        return 0;
    }
}

std::uint64_t classic_layout::offset(int varid, std::uint64_t record) const {
    const classic_variable& v = variables.at(static_cast<std::size_t>(varid));
    return v.record ? plus(v.begin, times(record, record_bytes)) : v.begin;
}

std::uint64_t classic_layout::data_end() const {
    u64 end = 0;
    for (const classic_variable& v : variables) {
        if (v.bytes == 0 || (v.record && numrecs == 0)) {
            continue;
        }
        // A record variable's last values are those of the last record.
        const u64 last_values =
            v.record ? plus(times(numrecs - 1, record_bytes), v.bytes) : v.bytes;
        end = std::max(end, plus(v.begin, last_values));
    }
    return end;
}

std::optional<classic_layout> read_classic_layout(std::istream& header) {
    return read_layout(header);
}

std::optional<classic_layout> read_classic_layout(int fd, bool* eof) {
    descriptor_reader buffer(fd);
    std::istream file(&buffer);
    std::optional<classic_layout> layout = read_layout(file);
    if (eof != nullptr) {
        *eof = file.eof();
    }
    return layout;
}

bool is_classic_format(int fd) {
    char magic[4] = {};
    return pread(fd, magic, sizeof magic, 0) == static_cast<ssize_t>(sizeof magic) &&
           magic[0] == 'C' && magic[1] == 'D' && magic[2] == 'F' &&
           (magic[3] == 1 || magic[3] == 2 || magic[3] == 5);
}

numrecs_field numrecs_place(int version) {
    // After the magic number: a count, of 8 bytes in CDF-5.
    return {4, version == 5 ? std::size_t{8} : std::size_t{4}};
}

} // namespace korva
