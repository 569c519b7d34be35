/*
 * Rewrites one terminal line in place by returning to its start. The header's advance calls show
 * only when there is a terminal; show limits the redraws and records what it drew, and the
 * destructor ends the line only if one was drawn.
 */
#include "progress.hpp"

#include <cstdio>

namespace korva {

namespace {
constexpr std::chrono::milliseconds redraw_interval{200};
}

std::string progress_text(std::string_view what, std::size_t done, std::size_t total,
                          std::string_view unit, double seconds) {
    std::string text = std::string(what) + " " + std::to_string(done) + " of " +
                       std::to_string(total) + " " + std::string(unit);
    if (seconds > 0.0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f", static_cast<double>(done) / seconds);
        text += ", " + std::string(rate) + " " + std::string(unit) + "/s";
    }
    return text;
}

progress::progress(progress_target target, std::string what, std::string unit, std::size_t total)
    : target_(target), what_(std::move(what)), unit_(std::move(unit)), total_(total),
      start_(clock::now()) {}

progress::~progress() {
    if (drawn_) {
        *target_.terminal << '\n' << std::flush;
    }
}

void progress::show(std::size_t done) {
    const clock::time_point now = clock::now();
    // The interval runs from the last line drawn, not the last call: with a step every 50 ms,
    // three are dropped and the fourth is drawn.
    if (drawn_ && done != total_ && now - last_drawn_ < redraw_interval) {
        return;
    }
    const std::string text = progress_text(what_, done, total_, unit_,
                                           std::chrono::duration<double>(now - start_).count());
    // Blanks over what is left of a longer line drawn before.
    const std::size_t blanks = drawn_length_ > text.size() ? drawn_length_ - text.size() : 0;
    *target_.terminal << '\r' << text << std::string(blanks, ' ') << std::flush;
    // Counted without the blanks: after 40 characters, a text of 37 gets 3 blanks, and the next
    // has only 37 to cover.
    drawn_length_ = text.size();
    last_drawn_ = now;
    drawn_ = true;
}

} // namespace korva
