#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace korva::fuzz {

// Hands out the fuzzer's bytes as the choices of a fuzz target. Once the bytes are used up
// every choice is 0, so that any input, however short, makes a complete set of choices.
class byte_reader {
  public:
    byte_reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }

    // A number in [0, n), from one byte, or two where n is above 256; 0 when n is 0.
    std::size_t below(std::size_t n) {
        if (n == 0) {
            return 0;
        }
        std::size_t value = byte();
        if (n > 256) {
            value = value << 8 | byte();
        }
        return value % n;
    }

    // The next 8 bytes as the bits of a double.
    double raw_double() {
        unsigned char bits[sizeof(double)] = {};
        for (unsigned char& b : bits) {
            b = byte();
        }
        double value = 0.0;
        std::memcpy(&value, bits, sizeof value);
        return value;
    }

    // A text of up to longest bytes, any bytes.
    std::string text(std::size_t longest) {
        std::string value(below(longest + 1), '\0');
        for (char& c : value) {
            c = static_cast<char>(byte());
        }
        return value;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

} // namespace korva::fuzz
