/*
 * Puts the work on a remapped file into one list of steps and carries it out from both ends:
 * file_levels reads the input's levels by number, and file_records writes the results and
 * everything that lies between them. write_steps numbers the levels through all remapped
 * variables, so a single n tells both classes the variable, the record and the slice. Each class
 * keeps its own place in the list and moves it forward only, so levels have to be asked for in
 * ascending order. For each level, begin(n) must come before write(n), which relies on the step
 * begin stopped at; finish follows the last level.
 */
#include "file_levels.hpp"

#include "allocate.hpp"
#include "input_read.hpp"
#include "missing_value.hpp"
#include "signal_cleanup.hpp"

#include <netcdf.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace korva {

namespace {

const schema_variable& input_of(const file_plan& plan, const file_schema& schema,
                                std::size_t planned) {
    return schema.variables[plan.variables[planned].input];
}

// Whether the variable is a record variable: its first dimension is unlimited.
bool is_record_variable(const planned_variable& v, const file_schema& schema) {
    // The role is tested first, so that a coordinate's input index is not used, and a variable
    // without dimensions has no first one to look up.
    return v.role != variable_role::coordinate && !v.dims.empty() &&
           schema.dims[schema.variables[v.input].dims[0]].unlimited;
}

// The number of slices of the remapped variable v over its leading dimensions from first on.
std::size_t slices(const planned_variable& v, const file_schema& schema, std::size_t first) {
    // An empty product is 1, so a variable with no leading dimensions has one slice. Leading
    // lengths 3 and 4 give 12 slices from dimension 0 and 4 from dimension 1.
    std::size_t count = 1;
    for (std::size_t d = first; d < v.leading; ++d) {
        count *= schema.dims[schema.variables[v.input].dims[d]].length;
    }
    return count;
}

// Where slice k of the remapped variable v lies, in the input and in the output alike: its
// index along each leading dimension, the whole grid along the others.
void slice_slab(const planned_variable& v, const file_schema& schema, std::size_t k,
                std::vector<std::size_t>& start, std::vector<std::size_t>& count) {
    const std::vector<std::size_t>& dims = schema.variables[v.input].dims;
    start.assign(dims.size(), 0);
    count.resize(dims.size());
    // The slice number is taken apart from the last leading dimension, which varies fastest. With
    // leading lengths 3 and 4, slice 6 has the index 6 % 4 = 2 along the second and 6 / 4 = 1
    // along the first.
    for (std::size_t d = dims.size(); d-- > 0;) {
        const std::size_t length = schema.dims[dims[d]].length;
        if (d < v.leading) {
            start[d] = k % length;
            k /= length;
            count[d] = 1;
        } else {
            count[d] = length;
        }
    }
}

// The slice of the levels step step that level n is, among its variable's.
std::size_t slice_of(const write_step& step, std::size_t per_record, std::size_t n) {
    // In record 2 of a variable with 4 slices a record, the second level of the step is slice 2 *
    // 4 + 1 = 9. A step without a record counts from slice 0, whatever per_record is.
    return step.record.value_or(0) * per_record + (n - step.first_level);
}

// Moves step forward to the levels step that holds level n.
std::size_t step_of(const std::vector<write_step>& steps, std::size_t step, std::size_t n) {
    // There is no test for the end of the list, so n must be below the level count, and it must
    // not lie before the given step. A levels step with no levels is passed over.
    while (steps[step].what != write_step::kind::levels ||
           n >= steps[step].first_level + steps[step].levels) {
        ++step;
    }
    return step;
}

template <class T>
stored_view typed(const std::vector<std::byte>& bytes, std::size_t n) {
    // The view points into bytes without a copy, so it holds only as long as the buffer does and
    // shows whatever is read into it next.
    return std::span<const T>(reinterpret_cast<const T*>(bytes.data()), n);
}

// The n values of type at the start of bytes.
stored_view view_as(nc_type type, const std::vector<std::byte>& bytes, std::size_t n) {
    switch (type) {
    case NC_BYTE:
        return typed<std::int8_t>(bytes, n);
    case NC_UBYTE:
        return typed<std::uint8_t>(bytes, n);
    case NC_SHORT:
        return typed<std::int16_t>(bytes, n);
    case NC_USHORT:
        return typed<std::uint16_t>(bytes, n);
    case NC_INT:
        return typed<std::int32_t>(bytes, n);
    case NC_UINT:
        return typed<std::uint32_t>(bytes, n);
    case NC_FLOAT:
        return typed<float>(bytes, n);
    default:
        return typed<double>(bytes, n);
    }
}

} // namespace

// The steps without a record come first, in the plan's order, then the records one after the
// other, each with its variables in the plan's order.
std::vector<write_step> write_steps(const file_plan& plan, const file_schema& schema) {
    std::vector<write_step> steps;
    std::size_t level = 0;
    const auto add = [&](std::size_t v, std::optional<std::size_t> record) {
        const planned_variable& planned = plan.variables[v];
        write_step step{write_step::kind::copy, v, record, 0, 0};
        if (planned.role == variable_role::coordinate) {
            step.what = write_step::kind::coordinate;
        } else if (planned.role == variable_role::remapped) {
            step.what = write_step::kind::levels;
            step.first_level = level;
            // A record's step covers the slices of that record alone, so the record dimension is
            // left out of the product; without a record all leading dimensions count.
            step.levels = slices(planned, schema, record ? 1 : 0);
            level += step.levels;
        }
        steps.push_back(step);
    };
    std::size_t records = 0;
    for (std::size_t v = 0; v < plan.variables.size(); ++v) {
        if (is_record_variable(plan.variables[v], schema)) {
            records = std::max(records, plan.dims[plan.variables[v].dims[0]].length);
        } else {
            add(v, std::nullopt);
        }
    }
    // With T on 2 times and 3 heights and P on the same 2 times, both remapped, T's record 0 holds
    // levels 0 to 2, P's level 3, T's record 1 levels 4 to 6 and P's level 7. A variable with
    // fewer records than the longest drops out once its own are used up.
    for (std::size_t r = 0; r < records; ++r) {
        for (std::size_t v = 0; v < plan.variables.size(); ++v) {
            const planned_variable& planned = plan.variables[v];
            if (is_record_variable(planned, schema) && r < plan.dims[planned.dims[0]].length) {
                add(v, r);
            }
        }
    }
    return steps;
}

// Steps that are not of the levels kind carry a count of 0, so the sum is also one past the last
// level number.
std::size_t level_count(const std::vector<write_step>& steps) {
    std::size_t count = 0;
    for (const write_step& step : steps) {
        count += step.levels;
    }
    return count;
}

// Settles once what each remapped variable needs for its reads, and allocates the buffers before
// the first level is read.
file_levels::file_levels(const file_level_input& input)
    : input_(input), levels_(level_count(input.steps)),
      level_size_(static_cast<std::size_t>(input.source.size)),
      variable_of_(input.plan.variables.size(), 0) {
    bool packed = false;
    for (std::size_t p = 0; p < input.plan.variables.size(); ++p) {
        const planned_variable& planned = input.plan.variables[p];
        if (planned.role != variable_role::remapped) {
            continue;
        }
        const schema_variable& stored = input_of(input.plan, input.schema, p);
        variable v;
        v.planned = p;
        v.missing = read_missing_rule(input.file, stored.id, stored.name, stored.read_type);
        // In floating-point variables NaN counts as missing even where the file's attributes do
        // not say so.
        v.missing.nan =
            v.missing.nan || stored.read_type == NC_FLOAT || stored.read_type == NC_DOUBLE;
        v.per_record =
            is_record_variable(planned, input.schema) ? slices(planned, input.schema, 1) : 1;
        packed = packed || planned.scale_factor || planned.add_offset;
        // Variables that are not remapped keep the index 0 here, which read does not look up
        // because it stops at levels steps only.
        variable_of_[p] = variables_.size();
        variables_.push_back(std::move(v));
    }
    stored_.resize(input.in_flight);
    for (std::vector<std::byte>& stored : stored_) {
        // Each buffer has room for doubles, the widest type view_as handles, so the same buffers
        // serve variables of different stored types.
        allocate(stored, level_size_ * sizeof(double), "a level of the input file");
    }
    if (packed) {
        unpacked_.resize(input.in_flight);
        for (std::vector<double>& unpacked : unpacked_) {
            allocate(unpacked, level_size_, "a level unpacked");
        }
    }
}

// The returned view refers to this object's buffers and missing rules. Level n uses buffer n %
// in_flight, so its values stand until level n + in_flight is read: with 3 buffers, level 5
// overwrites level 2.
level_view file_levels::read(std::size_t n) {
    step_ = step_of(input_.steps, step_, n);
    const write_step& step = input_.steps[step_];
    const variable& v = variables_[variable_of_[step.variable]];
    const planned_variable& planned = input_.plan.variables[step.variable];
    const schema_variable& stored = input_.schema.variables[planned.input];
    slice_slab(planned, input_.schema, slice_of(step, v.per_record, n), start_, count_);
    std::vector<std::byte>& buffer = stored_[n % stored_.size()];
    {
        const crash_context reading(input_.watch.crash_note());
        input_.watch.refuse_shrunk();
        input_.file.check(
            nc_get_vara(input_.file.id(), stored.id, start_.data(), count_.data(), buffer.data()),
            "read", {"variable", stored.name});
    }
    const grid_description& source = input_.source;
    // A source that is not of rank 2 is treated as one row as long as the whole level.
    const std::size_t row_length =
        source.rank == 2 ? static_cast<std::size_t>(source.dims[0]) : level_size_;
    const stored_view values = view_as(stored.read_type, buffer, level_size_);
    // Values that need no unpacking are handed on in their stored type and order, and the view
    // tells its user about reversed rows and the column shift. The packed path below applies both
    // itself, so its view leaves them out.
    if (!planned.scale_factor && !planned.add_offset) {
        return {.values = values,
                .row_length = row_length,
                .reversed_rows = input_.order.rows_reversed,
                .column_shift = input_.order.column_shift,
                .masked = {},
                .own_doubles = {},
                .missing = &v.missing,
                .big_endian = {}};
    }
    // The stored values in the grid's order, missing ones as NaN, the others unpacked.
    std::vector<double>& unpacked = unpacked_[n % unpacked_.size()];
    widen_cells(values, row_length, input_.order.rows_reversed, unpacked, 0, level_size_, {},
                input_.order.column_shift);
    for (double& value : unpacked) {
        // The missing test must see the stored value, before scale and offset. With scale 0.01 and
        // offset 273, a stored -999 marked as missing would otherwise become 263.01 and pass for
        // data, while a stored 500 rightly becomes 278.
        if (v.missing.is_missing(value)) {
            value = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        if (planned.scale_factor) {
            value = value * *planned.scale_factor;
        }
        if (planned.add_offset) {
            value = value + *planned.add_offset;
        }
    }
    return {.values = std::span<const double>(unpacked),
            .row_length = row_length,
            .masked = {},
            .own_doubles = unpacked,
            .missing = &nan_missing_,
            .big_endian = {}};
}

// Allocates a conversion buffer only if some remapped variable needs one; results that can be
// written as they are need none.
file_records::file_records(const file_record_output& output)
    : output_(output), total_levels_(level_count(output.steps)),
      progress_(output.progress, output.shown + ": remapped", "levels", total_levels_) {
    std::size_t cells = 1;
    for (const std::size_t extent : output.destination.shape) {
        cells *= extent;
    }
    bool floats = false, filled = false;
    for (const planned_variable& v : output.plan.variables) {
        floats = floats || (v.role == variable_role::remapped && v.type == NC_FLOAT);
        // The fill values are compared by their bits because a NaN is unequal to itself by value.
        filled = filled || (v.role == variable_role::remapped && v.type == NC_DOUBLE &&
                            std::bit_cast<std::uint64_t>(v.fill) !=
                                std::bit_cast<std::uint64_t>(missing_value));
    }
    if (floats) {
        allocate(floats_, cells, "a remapped level as floats");
    }
    if (filled) {
        allocate(doubles_, cells, "a remapped level with its fill value");
    }
}

// Writes the coordinates and copies that come before level n and stops at the levels step that
// holds n. Since step_ moves past each step once it is done, a repeated call with the same n
// writes nothing twice.
void file_records::write_steps_before(std::size_t n) {
    const std::vector<write_step>& steps = output_.steps;
    while (step_ < steps.size()) {
        const write_step& step = steps[step_];
        if (step.what == write_step::kind::levels) {
            if (n < step.first_level + step.levels) {
                return;
            }
        } else {
            const planned_variable& v = output_.plan.variables[step.variable];
            const int varid = output_.ids.vars[step.variable];
            if (step.what == write_step::kind::coordinate) {
                write_coordinate(output_.out, varid, v, output_.destination);
            } else {
                // Copying reads the input as well, so it takes the same precautions as the read of
                // a level.
                const crash_context reading(output_.watch.crash_note());
                output_.watch.refuse_shrunk();
                copier_.copy(output_.in, output_.schema.variables[v.input], output_.schema,
                             output_.out, varid, step.record);
            }
        }
        ++step_;
    }
}

void file_records::begin(std::size_t n) {
    write_steps_before(n);
}

void file_records::write(std::size_t n, std::span<const double>, std::span<const double> result) {
    const write_step& step = output_.steps[step_];
    const planned_variable& v = output_.plan.variables[step.variable];
    const std::size_t per_record =
        is_record_variable(v, output_.schema) ? slices(v, output_.schema, 1) : 1;
    slice_slab(v, output_.schema, slice_of(step, per_record, n), start_, count_);
    // The grid's extents are the destination's in the output.
    const std::vector<std::size_t>& shape = output_.destination.shape;
    // The leading indices are the same in input and output, but the grid's dimensions may differ
    // in number and length. An input slab starting at (1, 2, 0) on a grid of cells starts at (1,
    // 2, 0, 0) on a destination of rows and columns.
    start_.resize(v.leading);
    count_.resize(v.leading);
    for (const std::size_t extent : shape) {
        start_.push_back(0);
        count_.push_back(extent);
    }
    const int varid = output_.ids.vars[step.variable];
    const netcdf_item item{"variable", v.name};
    int status = NC_NOERR;
    if (v.type == NC_FLOAT) {
        const auto fill = static_cast<float>(v.fill);
        for (std::size_t c = 0; c < result.size(); ++c) {
            // The comparison is made in double, before the narrowing, so that rounding to float
            // cannot hide a missing cell.
            floats_[c] = result[c] == missing_value ? fill : static_cast<float>(result[c]);
        }
        status = nc_put_vara_float(output_.out.id(), varid, start_.data(), count_.data(),
                                   floats_.data());
    } else if (doubles_.empty() || std::bit_cast<std::uint64_t>(v.fill) ==
                                       std::bit_cast<std::uint64_t>(missing_value)) {
        status = nc_put_vara_double(output_.out.id(), varid, start_.data(), count_.data(),
                                    result.data());
    } else {
        for (std::size_t c = 0; c < result.size(); ++c) {
            doubles_[c] = result[c] == missing_value ? v.fill : result[c];
        }
        status = nc_put_vara_double(output_.out.id(), varid, start_.data(), count_.data(),
                                    doubles_.data());
    }
    output_.out.check(status, "write", item);
    // The label changes only when the variable does, which with several record variables can
    // happen again in each record.
    if (shown_variable_ != step.variable) {
        progress_.rename(output_.shown + ", " + v.name + ": remapped");
        shown_variable_ = step.variable;
    }
    progress_.advance(n + 1);
}

void file_records::finish() {
    // The total is one past the last level, so no levels step holds it and the walk runs to the
    // end of the list. This writes what follows the last level, or the whole file when nothing is
    // remapped.
    write_steps_before(total_levels_);
}

} // namespace korva
