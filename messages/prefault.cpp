#include "prefault.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace korva {

namespace {
// Below this the faults of an array cost too little to matter.
constexpr std::size_t smallest_prefaulted = std::size_t{1} << 20;
} // namespace

void prefault(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    if (data == nullptr || bytes < smallest_prefaulted) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    // Only whole pages inside the array. A refusal (an older kernel, or no memory left to back
    // the pages now) is harmless: the pages are then faulted in as they are touched.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace korva
