#pragma once

#include <exception>
#include <string>
#include <utility>

namespace korva {

// Raised for every fatal condition. The program entry catches it, writes the message (when
// there is one) as a line on standard output and exits with status 1. A plain stop has no
// message. Nothing is cleaned up on the way out: open netCDF files stay as they are.
class Stop : public std::exception {
  public:
    Stop() = default;
    explicit Stop(std::string message) : message_(std::move(message)) {}

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

} // namespace korva
