#pragma once

#include <array>

namespace korva {

// The pool of I/O unit numbers 1 to 99 under which text files are opened. Units 5 and 6 are
// those of standard input and output and are never handed out.
struct iounits {
    std::array<bool, 100> unit_free{}; // indexed by unit number; element 0 unused
    bool first_call = true;
};

// Hands out the lowest free unit number and marks it taken. When every number is taken the
// argument keeps its value.
void get_unit(iounits& pool, int& unit);

// Gives a number that get_unit handed out back to the pool. The file opened on it is owned by
// its stream and has been closed when the stream went out of scope.
void release_unit(iounits& pool, int unit);

} // namespace korva
