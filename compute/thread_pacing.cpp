#include "thread_pacing.hpp"

#include <algorithm>

namespace korva {

namespace {

// A compute that takes more than this part of the I/O thread's work beside it is, or is close
// to, what holds the levels up: its threads are those that compute a level the fastest.
constexpr double near_the_io = 0.8;
// A compute that takes less is hidden behind the I/O: one thread fewer is taken when the
// compute would still take at most this part.
constexpr double well_within = 0.6;
// Compute times within this factor of each other count as equal, for the noise of the times
// on a shared machine: a thread more must gain more, a thread fewer may lose less.
constexpr double equal_within = 1.1;

} // namespace

thread_pacing::thread_pacing(unsigned most)
    : most_(std::max(most, 1u)), threads_(most_), compute_with_(most_, 0.0) {}

void thread_pacing::level_done(double compute, double io) {
    if (!first_done_) {
        first_done_ = true;
        return;
    }
    double& smoothed = compute_with_[threads_ - 1];
    smoothed = smoothed == 0.0 ? compute : (smoothed + compute) / 2;
    io_ = io_ == 0.0 ? io : (io_ + io) / 2;
    // The compute with one thread fewer and with one more, as measured; 0 where it is not.
    const double fewer = threads_ > 1 ? compute_with_[threads_ - 2] : 0.0;
    const double more = threads_ < most_ ? compute_with_[threads_] : 0.0;
    if (smoothed > near_the_io * io_) {
        // The fastest threads: one more where that was faster, else one fewer where that was
        // no slower, or has not been tried.
        if (more > 0.0 && more * equal_within < smoothed) {
            ++threads_;
        } else if (threads_ > 1 && (fewer == 0.0 || fewer <= smoothed * equal_within)) {
            --threads_;
        }
        return;
    }
    if (threads_ > 1) {
        // The fewest threads that keep the compute hidden: with one fewer the compute takes
        // as long as measured, or else as if it took all the longer for it, which it takes at
        // most.
        const double estimate = fewer > 0.0 ? fewer
                                            : smoothed * static_cast<double>(threads_) /
                                                  static_cast<double>(threads_ - 1);
        if (estimate <= well_within * io_) {
            --threads_;
        }
    }
}

} // namespace korva
