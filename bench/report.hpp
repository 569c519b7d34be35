#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace korva::bench {

// The table of the benchmark, one line per figure, printed as it is filled.
class report {
  public:
    report();

    // Starts the lines of one run.
    void run(const std::string& name, const std::string& description);

    // A figure without a floor.
    void figure(const std::string& phase, double value, const char* unit,
                const std::string& note = "");

    // A figure compared with its floor, and with a target on the ratio when there is one.
    void compared(const std::string& phase, double value, double floor, const char* unit,
                  std::optional<double> target, const std::string& note = "");

    // A figure compared with its floor, with a least ratio as its target.
    void at_least(const std::string& phase, double value, double floor, const char* unit,
                  double least, const std::string& note = "");

    int failures() const { return failures_; }
    int targets() const { return targets_; }

  private:
    int failures_ = 0;
    int targets_ = 0;
};

} // namespace korva::bench
