/*
 * Assembles records in two block-aligned memory buffers and writes them to a file whose header is
 * already in place. The constructor turns that header into the records' start, their stride and
 * the gaps between values, and tries to open a second descriptor for direct writes. Callers fill
 * the spans from values(), then call write() for records 0, 1, 2 and so on, and finish() at the
 * end. What links one write() to the next is carried_, the bytes of an incomplete block, which the
 * following record's buffer must begin with.
 */
#include "classic_records.hpp"

#include "file_checks.hpp"
#include "stop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace korva {

namespace {

// The alignment of writes straight to the disk: offsets, lengths and memory in whole blocks.
// The page size is a multiple of the logical block size of the disks it is used with.
constexpr std::uint64_t block = 4096;

// Rounds down to a block: 10000 gives 8192.
std::uint64_t block_start(std::uint64_t offset) {
    return offset / block * block;
}

[[noreturn]] void cannot_write(const std::string& outfile, int error) {
    throw Stop("Cannot write the output file " + outfile + ": " + std::strerror(error));
}

// Writes bytes at offset in as many calls as the system needs; 0, or the reason it failed.
int write_all(int fd, const std::byte* bytes, std::size_t count, std::uint64_t offset) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (count > 0) {
        const ssize_t written = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        // A write of nothing sets no errno and could repeat without end, so it is reported as a
        // full disk.
        if (written == 0) {
            return ENOSPC;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return 0;
}

} // namespace

// Memory from std::aligned_alloc must go back through std::free; the delete[] of a plain
// unique_ptr would be undefined behaviour.
void classic_records::aligned_free::operator()(std::byte* memory) const {
    std::free(memory);
}

classic_records::classic_records(int fd, std::string outfile)
    : fd_(fd), outfile_(std::move(outfile)) {
    std::optional<classic_layout> layout = read_classic_layout(fd_);
    if (!layout) {
        throw Stop("Cannot write the output file " + outfile_ +
                   ": the header the netCDF library wrote cannot be read back");
    }
    layout_ = std::move(*layout);
    std::vector<classic_variable> in_record;
    for (const classic_variable& v : layout_.variables) {
        if (v.record) {
            in_record.push_back(v);
        }
    }
    // Variable ids need not follow the order of the file, and the gap search below needs ascending
    // offsets.
    std::sort(
        in_record.begin(), in_record.end(),
        [](const classic_variable& a, const classic_variable& b) { return a.begin < b.begin; });
    records_start_ = in_record.empty() ? layout_.data_end() : in_record.front().begin;
    std::uint64_t end = 0; // of the values so far, from the record's start
    for (const classic_variable& v : in_record) {
        // With values of 6 bytes at 1000 and the next variable at 1008, end is 6 and the distance
        // 8, so the gap is 2 bytes from 6.
        if (v.begin - records_start_ > end) {
            gaps_.push_back({end, v.begin - records_start_ - end});
        }
        end = v.begin - records_start_ + v.bytes;
    }
    if (layout_.record_bytes > end) {
        gaps_.push_back({end, layout_.record_bytes - end});
    }
    // A record may begin up to 4095 bytes into its first block, hence one block more before
    // rounding up. For records of 10000 bytes this gives 16384, enough for 4095 + 10000.
    const std::uint64_t bytes = (block + layout_.record_bytes + block - 1) / block * block;
    for (aligned_buffer& buffer : buffers_) {
        buffer.reset(static_cast<std::byte*>(std::aligned_alloc(block, bytes)));
        if (!buffer) {
            throw Stop("Cannot allocate the records being written: " + std::to_string(bytes) +
                       " bytes do not fit in memory");
        }
    }
    // A failed open is no error here: direct_ stays closed and write() goes through the page
    // cache.
    direct_ = unique_fd(open(descriptor_path(fd_, "the output file " + outfile_).c_str(),
                             O_WRONLY | O_DIRECT | O_CLOEXEC));
}

classic_records::~classic_records() = default;

std::uint64_t classic_records::buffer_start(std::uint64_t record) const {
    return block_start(records_start_ + record * layout_.record_bytes);
}

// An unknown varid, a negative one included, makes at() throw. The span starts as far into the
// buffer as the values lie behind buffer_start(), so memory and file share the same alignment to
// blocks.
std::span<std::byte> classic_records::values(int varid, std::uint64_t record) {
    const classic_variable& variable = layout_.variables.at(static_cast<std::size_t>(varid));
    if (!variable.record) {
        throw std::logic_error("classic_records: a variable without records");
    }
    const std::uint64_t at = layout_.offset(varid, record) - buffer_start(record);
    return {buffers_[record % 2].get() + at, variable.bytes};
}

void classic_records::write_through_cache(std::span<const std::byte> bytes,
                                          std::uint64_t offset) const {
    if (const int error = write_all(fd_, bytes.data(), bytes.size(), offset); error != 0) {
        cannot_write(outfile_, error);
    }
}

// Buffer and file offset both start on a block boundary; head is the distance from there to the
// record. If records of 5000 bytes start at 1000, record 0 has head 1000 and holds 6000 bytes:
// 4096 are written and 1904 carried from offset 4096. Record 1 begins at 6000, so its start is
// 4096 and its head 1904, just what was carried.
void classic_records::write(std::uint64_t record) {
    if (record != written_) {
        throw std::logic_error("classic_records: records written out of order");
    }
    const std::uint64_t begin = records_start_ + record * layout_.record_bytes;
    const std::uint64_t start = buffer_start(record);
    std::byte* buffer = buffers_[record % 2].get();
    const std::size_t head = begin - start;
    // The buffers come uninitialised and are reused, so without this stray memory would reach the
    // file between the values.
    for (const gap& g : gaps_) {
        std::memset(buffer + head + g.from, 0, g.bytes);
    }
    ++written_;
    if (!direct_.is_open()) {
        write_through_cache({buffer + head, layout_.record_bytes}, begin);
        return;
    }
    if (record == 0) {
        // What the library wrote before the records, in the block they begin in.
        carried_.assign(head, std::byte{0});
        // Writing the first block whole would otherwise overwrite the end of what precedes the
        // records. This reads through fd_, which must therefore be readable too.
        carried_from_ = start;
        if (head > 0 && pread(fd_, carried_.data(), head, static_cast<off_t>(start)) < 0) {
            cannot_write(outfile_, errno);
        }
    }
    if (carried_.size() != head || carried_from_ != start) {
        throw std::logic_error("classic_records: the block shared with the record before is lost");
    }
    std::copy(carried_.begin(), carried_.end(), buffer);
    // Only the whole blocks go out now; the rest waits in carried_. With less than one block,
    // carried_from_ stays as it is, because the next record begins in the same block.
    const std::size_t held = head + layout_.record_bytes;
    const std::size_t whole_blocks = held / block * block;
    if (whole_blocks == 0) {
        // Not a whole block yet: all of it goes with the next record.
        carried_.assign(buffer, buffer + held);
        return;
    }
    const int error = write_all(direct_.get(), buffer, whole_blocks, start);
    if (error == 0) {
        carried_.assign(buffer + whole_blocks, buffer + held);
        carried_from_ = start + whole_blocks;
        return;
    }
    // EINVAL is how a direct write is refused for its alignment or by the file system; other
    // errors are final. The repeat starts again at start, so blocks already written are just
    // written once more.
    if (error != EINVAL) {
        cannot_write(outfile_, error);
    }
    // Refused straight to the disk after all: through the page cache from here on, this
    // record with what was carried to it.
    direct_.reset();
    carried_.clear();
    write_through_cache({buffer, held}, start);
}

// The last piece is shorter than a block, which a direct write cannot take, and padding it would
// lengthen the file. The count follows the records it counts.
void classic_records::finish() {
    if (!carried_.empty()) {
        write_through_cache(carried_, carried_from_);
        carried_.clear();
    }
    const numrecs_field field = numrecs_place(layout_.version);
    std::array<std::byte, 8> count{};
    // Puts the count in big-endian order: 300 in a field of 4 bytes becomes 0, 0, 1, 44.
    for (std::size_t k = 0; k < field.bytes; ++k) {
        count[field.bytes - 1 - k] = static_cast<std::byte>(written_ >> (8 * k));
    }
    write_through_cache({count.data(), field.bytes}, field.offset);
}

} // namespace korva
