#include "level_stack.hpp"

#include "level_pipeline.hpp"
#include "missing_value.hpp"
#include "stop.hpp"

#include <limits>
#include <optional>
#include <type_traits>
#include <variant>

namespace korva::python {

namespace {

// The levels of a stack, each a view of its part of the caller's memory, with its part of the
// mask. NaN marks missing data, as in a data file whose _FillValue or missing_value is NaN; so
// do the values of the data's missing-data attributes, as the data's type holds them, and the
// values the mask marks, which the pipeline widens as NaN.
class stack_source final : public level_source {
  public:
    explicit stack_source(const level_stack& stack) : stack_(stack) {
        std::visit(
            [&](auto values) {
                using stored = std::remove_const_t<typename decltype(values)::element_type>;
                for (const attribute_numbers& attribute : stack.missing) {
                    add_missing_values<stored>(missing_, attribute);
                }
            },
            stack.values);
    }

    std::size_t levels() const override { return stack_.levels; }

    level_view read(std::size_t n) override {
        const std::size_t size = stack_.level_size;
        return {.values = std::visit(
                    [&](auto values) { return stored_view(values.subspan(n * size, size)); },
                    stack_.values),
                .row_length = size,
                .reversed_rows = false,
                .masked = stack_.mask.empty() ? stack_.mask : stack_.mask.subspan(n * size, size),
                .own_doubles = {},
                .missing = &missing_,
                .big_endian = {}};
    }

  private:
    const level_stack& stack_;
    data_missing missing_{{}, true};
};

// The destination fields of the levels one after the other in the caller's memory, NaN for
// the missing value: a reader of the programs' output that applies its missing_value attribute
// sees the same.
class nan_sink final : public level_sink {
  public:
    nan_sink(std::span<double> result, std::size_t destination_size)
        : result_(result), destination_size_(destination_size) {}

    void begin(std::size_t) override {}

    void write(std::size_t n, std::span<const double>, std::span<const double> field) override {
        const std::span<double> out = result_.subspan(n * destination_size_, destination_size_);
        for (std::size_t c = 0; c < field.size(); ++c) {
            out[c] =
                field[c] == missing_value ? std::numeric_limits<double>::quiet_NaN() : field[c];
        }
    }

  private:
    std::span<double> result_;
    std::size_t destination_size_;
};

} // namespace

void remap_stack(const weights_file& weights, work_pool& pool, fill_rule fill, level_remap how,
                 const level_stack& stack, std::span<double> result, std::ostream& out) {
    check_second_order_is_possible(how, weights);
    if (stack.levels == 0) {
        return;
    }
    work_pool::lease lease = pool.take(fill, how, weights, out);
    // The compute thread of this remap's levels, beside the calling thread, which hands them
    // over and writes their results; without it, when the system starts no thread, the calling
    // thread computes them too (the team has said so on out).
    std::optional<level_worker> worker;
    try {
        worker.emplace(lease.team().size());
    } catch (const Stop&) {
        worker.emplace(level_worker::on_calling_thread);
    }
    stack_source source(stack);
    nan_sink sink(result, static_cast<std::size_t>(weights.destination.size));
    remap_levels(source, sink, {.fill = fill, .order = how}, weights, lease.work(), lease.buffers(),
                 lease.team(), *worker);
}

} // namespace korva::python
