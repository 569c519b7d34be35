#pragma once

#include <ostream>

namespace korva {

// Writes one message line: a leading blank, then the items one after the other with nothing
// between them (text items carry their own blanks), then the end of the line.
template <class... Items>
void print_line(std::ostream& out, const Items&... items) {
    out << ' ';
    (out << ... << items);
    out << '\n';
}

} // namespace korva
