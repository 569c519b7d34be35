#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace korva::bench {

// Seconds since it was started or last lapped.
class stopwatch {
  public:
    stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        start_ = now;
        return seconds;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// The median of some timings (0 for none): per-level figures are medians, so that one level
// slowed by the shared machine does not move them.
inline double median(std::vector<double> seconds) {
    if (seconds.empty()) {
        return 0.0;
    }
    const auto middle = seconds.begin() + static_cast<std::ptrdiff_t>(seconds.size() / 2);
    std::nth_element(seconds.begin(), middle, seconds.end());
    return *middle;
}

} // namespace korva::bench
