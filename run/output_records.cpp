#include "output_records.hpp"

#include "output_file.hpp"

namespace korva {

output_records::output_records(const run_state& state, const run_options& options)
    : state_(state), options_(options), progress_(options.progress, "remapped", "levels",
                                                  static_cast<std::size_t>(state.input.ntime)) {}

void output_records::begin(std::size_t n) {
    write_time(state_.output, n, state_.input.time[n]);
    tell(run_phase::time_write);
}

void output_records::write(std::size_t n, std::span<const double> source,
                           std::span<const double> result) {
    write_input(state_.output, n, state_.weights.source, source);
    tell(run_phase::input_write);
    write_field(state_.output, n, state_.weights.destination, result);
    tell(run_phase::field_write);
    progress_.advance(n + 1);
}

void output_records::tell(run_phase phase) const {
    if (options_.hook != nullptr) {
        options_.hook->ended(phase, state_);
    }
}

} // namespace korva
