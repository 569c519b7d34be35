#include "huge_pages.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace korva {

namespace {
// Below two huge pages an array holds no whole huge page worth the advice.
constexpr std::size_t smallest_advised = std::size_t{4} << 20;
} // namespace

void advise_huge_pages(void* data, std::size_t bytes) {
    if (data == nullptr || bytes < smallest_advised) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    // The advice only changes how the pages are backed, never their contents: a refusal is
    // harmless and is ignored.
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace korva
