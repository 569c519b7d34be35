#pragma once

#include <exception>
#include <string>
#include <utility>

namespace korva {

// Raised for every fatal condition. The program entry catches it, writes the message (when
// there is one) as a line on standard output and exits with status 1. A plain stop has no
// message.
class Stop : public std::exception {
  public:
    Stop() = default;
    explicit Stop(std::string message) : message_(std::move(message)) {}
    // A stop whose message follows lines that explain it, from code that prints nothing itself
    // (the compute of a level): lines holds them as they are printed, each with its leading
    // blank and its line end. Whoever writes the message writes them first.
    Stop(std::string lines, std::string message)
        : lines_(std::move(lines)), message_(std::move(message)) {}

    const std::string& lines() const noexcept { return lines_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string lines_;
    std::string message_;
};

} // namespace korva
