/*
 * Connects the level pipeline to the output file: encode stages a share of a level's record, and
 * write then sends out the whole record with its time. Both work on state_.output, so every share
 * of a level must be staged before its write.
 */
#include "output_records.hpp"

#include "output_file.hpp"

namespace korva {

output_records::output_records(run_state& state, const run_options& options)
    : state_(state), options_(options), progress_(options.progress, "remapped", "levels",
                                                  static_cast<std::size_t>(state.input.ntime)) {}

// The record is written whole once it is computed.
void output_records::begin(std::size_t) {}

void output_records::encode(std::size_t n, std::span<const double> source,
                            std::span<const double> result, work_share share) {
    stage_record(state_.output, n, state_.weights.source, source, state_.weights.destination,
                 result, share);
}

// The hook hears of the write before the progress moves; n counts from 0, so writing level 0 shows
// 1 level done.
void output_records::write(std::size_t n, std::span<const double>, std::span<const double>) {
    write_record(state_.output, n, state_.input.time[n]);
    tell(run_phase::record_write);
    progress_.advance(n + 1);
}

// A null hook means that nobody listens.
void output_records::tell(run_phase phase) const {
    if (options_.hook != nullptr) {
        options_.hook->ended(phase, state_);
    }
}

} // namespace korva
