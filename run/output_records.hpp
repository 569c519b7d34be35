#pragma once

#include "level_pipeline.hpp"
#include "progress.hpp"
#include "run_options.hpp"
#include "run_state.hpp"

#include <cstddef>
#include <span>

namespace korva {

// The records of the output file as the level pipeline writes them: the input (the source
// level, masked) and the field of level n put into the file's byte order, at their places in
// the record, by the threads that computed them, then the whole record, with its time,
// written in one call; the levels written shown on the run's progress, and each write told to
// its phase hook.
class output_records final : public level_sink {
  public:
    output_records(run_state& state, const run_options& options);

    void begin(std::size_t n) override;
    void encode(std::size_t n, std::span<const double> source, std::span<const double> result,
                work_share share) override;
    void write(std::size_t n, std::span<const double> source,
               std::span<const double> result) override;

  private:
    void tell(run_phase phase) const;

    run_state& state_;
    const run_options& options_;
    korva::progress progress_;
};

} // namespace korva
