#pragma once

#include <cstddef>

namespace korva {

// Has the kernel back the memory of a large array not yet touched, in one call. The first
// touch of fresh memory costs a page fault per page, and on large arrays those faults cost
// more than the work done on the values; backing the pages in one call costs less than
// faulting them in one by one. The contents are unchanged. Small arrays, and kernels that do
// not know the request, are left as they are.
void prefault(void* data, std::size_t bytes);

} // namespace korva
