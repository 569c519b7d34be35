#pragma once

#include <vector>

namespace korva {

// How many of the team's threads compute each level of the level pipeline. The compute of a
// level only has to end before the I/O thread, which reads and writes the levels beside it,
// comes to wait for it: threads beyond what that takes add nothing to the run, and take cores
// and memory bandwidth from the I/O thread and from other programs; and on small levels more
// threads can make the compute slower, each step handed out and awaited. So the pacing starts
// with every thread and, level by level, measures: while the compute is hidden behind the I/O
// it takes the fewest threads that keep it so; once the compute comes near the I/O, the
// number of threads that computed a level the fastest, trying each neighbour once, and of
// equally fast ones the fewest. The first level measures neither: its compute touches the
// working arrays and the caches first, and beside it the I/O thread only reads the next level.
// No number of threads changes a bit of any result (see thread_team), so neither does the
// pacing.
class thread_pacing {
  public:
    // For a team of most threads.
    explicit thread_pacing(unsigned most);
    virtual ~thread_pacing() = default;

    // The threads of the next level.
    virtual unsigned threads() const { return threads_; }
    // After each level: its compute took compute seconds with threads() threads, while the I/O
    // thread worked io seconds beside it before it came to wait.
    virtual void level_done(double compute, double io);

  private:
    unsigned most_;
    unsigned threads_;
    bool first_done_ = false; // the first level is done
    // The compute of a level with n threads, smoothed over the levels computed so (at n - 1);
    // 0 until one is. The I/O thread's work beside it, smoothed over every level.
    std::vector<double> compute_with_;
    double io_ = 0.0;
};

} // namespace korva
