#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace korva {

// Where the progress of long phases is shown: the program's standard error when it is a
// terminal, else nowhere, so that logs and scripts see only the program's own lines. The entry
// decides once, at the start.
struct progress_target {
    std::ostream* terminal = nullptr; // null: nothing is ever shown
};

// The progress line of a phase: "remapped 37 of 100 levels, 12.5 levels/s", the rate left out
// before any time has passed.
std::string progress_text(std::string_view what, std::size_t done, std::size_t total,
                          std::string_view unit, double seconds);

// The progress of one long phase, as one line rewritten in place. The first step and the last
// are always drawn, the others at most five times a second; the line is ended when the phase
// goes out of scope, also when a stop leaves it, so that whatever is printed next starts a
// line of its own.
class progress {
  public:
    progress(progress_target target, std::string what, std::string unit, std::size_t total);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    // What the line says is done from now on.
    void rename(std::string what) { what_ = std::move(what); }

    // done of the total have been done.
    void advance(std::size_t done) {
        if (target_.terminal != nullptr) {
            show(done);
        }
    }

  private:
    using clock = std::chrono::steady_clock;
    void show(std::size_t done);

    progress_target target_;
    std::string what_, unit_;
    std::size_t total_;
    clock::time_point start_;
    clock::time_point last_drawn_;
    std::size_t drawn_length_ = 0;
    bool drawn_ = false;
};

} // namespace korva
