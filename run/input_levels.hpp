#pragma once

#include "input_read.hpp"
#include "level_pipeline.hpp"
#include "source_level.hpp"

#include <array>
#include <cstddef>

namespace korva {

// The levels of the input field as the level pipeline reads them: level n in one call at its
// stored width into buffer n % 2, the file first checked to be as long as when it was opened;
// from a classic file as it is stored there, put in the machine's byte order by the compute.
// A level stored as doubles in the run's order of rows is used, and masked, in its buffer.
class input_levels final : public level_source {
  public:
    input_levels() = default; // reads no level
    // Allocates the two buffers for the levels of input, which must outlive this.
    explicit input_levels(const input_field& input);

    std::size_t levels() const override;
    level_view read(std::size_t n) override;

    // The view of the buffer of level n as it holds it now, without reading.
    level_view view_of(std::size_t n);
    // True when the levels are widened to double, not used as they are read.
    bool widened() const;
    const std::array<source_level, 2>& buffers() const { return stored_; }

  private:
    const input_field* input_ = nullptr;
    std::array<source_level, 2> stored_;
};

} // namespace korva
