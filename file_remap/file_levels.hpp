#pragma once

#include "data_missing.hpp"
#include "destination_coordinates.hpp"
#include "file_plan.hpp"
#include "file_schema.hpp"
#include "file_watch.hpp"
#include "input_grid_order.hpp"
#include "level_pipeline.hpp"
#include "netcdf_file.hpp"
#include "output_writer.hpp"
#include "progress.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korva {

// A remapped file's writes in the order of the file, so that a file of a classic format is
// written front to back: first the variables that are not record variables, each whole (the
// destination's coordinates, the copied variables, every slice of a remapped variable), then,
// record by record, the record variables (those whose first dimension is unlimited) in the
// file's order of variables, each its record (of a remapped variable, the slices of the record).
struct write_step {
    enum class kind { coordinate, copy, levels };
    kind what = kind::copy;
    std::size_t variable = 0;          // in the plan
    std::optional<std::size_t> record; // the record of a record variable
    std::size_t first_level = 0;       // the levels of the slices of a remapped variable
    std::size_t levels = 0;
};

// The steps of plan, with the levels of every remapped variable's slices numbered in their
// order.
std::vector<write_step> write_steps(const file_plan& plan, const file_schema& schema);

// The number of levels of the steps.
std::size_t level_count(const std::vector<write_step>& steps);

// What the levels of a remapped file are read from, and where.
struct file_level_input {
    const netcdf_file& file;
    const file_watch& watch; // the file's, checked to be as long as it was before every read
    const file_schema& schema;
    const file_plan& plan;
    const std::vector<write_step>& steps;
    const grid_description& source;
    const field_grid_order& order; // the order of the file's rows and columns on the grid
    std::size_t in_flight = 2;     // the levels whose views the pipeline holds at once
};

// The levels of every remapped variable of a file, numbered as the steps number them: each
// slice read in one call at its stored width into one of the buffers of the levels in flight,
// viewed with its
// variable's stored type and missing-data rule (its _FillValue and missing_value, and NaN for
// floats and doubles), its rows and columns in the file's order, which the pipeline puts in the
// grid's. The slices of a packed variable are unpacked here (value * scale_factor +
// add_offset, in double), their missing values made NaN.
class file_levels final : public level_source {
  public:
    explicit file_levels(const file_level_input& input);

    std::size_t levels() const override { return levels_; }
    level_view read(std::size_t n) override;

  private:
    // A remapped variable as its levels are read.
    struct variable {
        std::size_t planned = 0; // in the plan
        data_missing missing;
        std::size_t per_record = 1; // slices in a record of a record variable
    };

    file_level_input input_;
    std::size_t levels_ = 0;
    std::size_t level_size_ = 0;
    std::vector<variable> variables_;
    std::vector<std::size_t> variable_of_; // the index in variables_ of each plan variable
    std::size_t step_ = 0;                 // the step of the level read last
    std::vector<std::size_t> start_, count_;
    std::vector<std::vector<std::byte>> stored_;
    std::vector<std::vector<double>> unpacked_; // only for a packed variable
    const data_missing nan_missing_{{}, true};
};

// What a remapped file's steps are written to.
struct file_record_output {
    const netcdf_file& in;
    const file_watch& watch;
    const file_schema& schema;
    const file_plan& plan;
    const std::vector<write_step>& steps;
    const netcdf_file& out;
    const output_ids& ids;
    const destination_coordinates& destination;
    progress_target progress;
    std::string shown; // the input file as the progress names it
};

// The steps of a remapped file written in their order: those before level n while level n is
// computed, the level once it is, the rest by finish(). Each remapped level is written to its
// variable's slab, a float level rounded once to float, the cells without data given the
// variable's fill value. The levels written are shown on the progress, with the variable.
class file_records final : public level_sink {
  public:
    explicit file_records(const file_record_output& output);

    void begin(std::size_t n) override;
    void write(std::size_t n, std::span<const double> source,
               std::span<const double> result) override;
    // Writes the steps after the last level.
    void finish();

  private:
    void write_steps_before(std::size_t n);

    file_record_output output_;
    std::size_t step_ = 0; // the next step to write
    std::size_t total_levels_ = 0;
    value_copier copier_;
    std::vector<std::size_t> start_, count_;
    std::vector<float> floats_;
    std::vector<double> doubles_;
    korva::progress progress_;
    std::optional<std::size_t> shown_variable_;
};

} // namespace korva
