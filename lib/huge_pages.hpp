#pragma once

#include <cstddef>

namespace korva {

// Asks the kernel to back the memory of a large array not yet touched with huge pages. The
// first touch of fresh memory costs a page fault per page, and on large arrays those faults
// cost more than the work done on the values: huge pages cut their number by 512. Only
// whole pages inside the array are advised; small arrays, and systems that refuse the
// advice, are left as they are.
void advise_huge_pages(void* data, std::size_t bytes);

} // namespace korva
