/*
 * Reads the input field's levels in turn into two alternating buffers and describes each buffer to
 * the caller as a view.
 */
#include "input_levels.hpp"

namespace korva {

input_levels::input_levels(const input_field& input) : input_(&input) {
    for (source_level& stored : stored_) {
        stored = allocate_level(input);
    }
}

std::size_t input_levels::levels() const {
    return input_ == nullptr ? 0 : static_cast<std::size_t>(input_->ntime);
}

level_view input_levels::read(std::size_t n) {
    input_->watch.refuse_shrunk();
    // Reading level 2 overwrites level 0, so a view of level n holds its values only until level n
    // + 2 is read.
    read_level(*input_, n, stored_[n % 2]);
    return view_of(n);
}

level_view input_levels::view_of(std::size_t n) {
    source_level& stored = stored_[n % 2];
    return {.values = stored.view(),
            .row_length = static_cast<std::size_t>(input_->nlon),
            .reversed_rows = input_->invertlat,
            .masked = {},
            .own_doubles = widened() ? std::span<double>() : stored.doubles(),
            .missing = &input_->missing,
            .big_endian = input_->stored_at ? stored.bytes() : std::span<std::byte>()};
}

// Buffer 0 answers for both, as they are allocated alike; input_ must not be null here.
bool input_levels::widened() const {
    return !stored_[0].usable_as_is(input_->invertlat);
}

} // namespace korva
