// The order of a remapped file's writes: the variables that are not record variables first,
// each whole, then record by record the record variables, their levels numbered in that order.

#include "file_levels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korva {
namespace {

TEST(WriteSteps, WriteTheFixedVariablesThenRecordByRecordTheRecordVariables) {
    // Dimensions: time (unlimited, 2 records), depth 3, y 1, x 2; the plan's dimensions are the
    // schema's here.
    file_schema schema;
    schema.dims = {
        {"time", 2, true, 0}, {"depth", 3, false, 1}, {"y", 1, false, 2}, {"x", 2, false, 3}};
    // Adds a variable to the schema and returns its index, which the plan stores as the variable's
    // input.
    const auto var = [&](std::string name, std::vector<std::size_t> dims) {
        schema_variable v;
        v.name = std::move(name);
        v.dims = std::move(dims);
        schema.variables.push_back(std::move(v));
        return schema.variables.size() - 1;
    };
    file_plan plan;
    for (const schema_dimension& d : schema.dims) {
        plan.dims.push_back({d.name, d.length, d.unlimited});
    }
    // leading counts the dimensions ahead of the grid's two. The product of their lengths, without
    // the record dimension, is the number of levels written in one step.
    const auto planned = [&](variable_role role, std::size_t input, std::vector<std::size_t> dims,
                             std::size_t leading) {
        planned_variable v;
        v.role = role;
        v.input = input;
        v.dims = std::move(dims);
        v.leading = leading;
        plan.variables.push_back(v);
    };
    planned(variable_role::copied, var("time", {0}), {0}, 0);
    // Input 0 is the record variable time, yet this step is expected once and without a record: a
    // coordinate does not follow its input's dimensions.
    planned(variable_role::coordinate, 0, {2, 3}, 0);
    planned(variable_role::remapped, var("temp", {0, 1, 2, 3}), {0, 1, 2, 3}, 2);
    planned(variable_role::remapped, var("topo", {2, 3}), {2, 3}, 0);
    planned(variable_role::remapped, var("layers", {1, 2, 3}), {1, 2, 3}, 1);
    planned(variable_role::copied, var("depth", {1}), {1}, 0);

    std::vector<std::string> steps;
    for (const write_step& step : write_steps(plan, schema)) {
        const char* what = step.what == write_step::kind::levels ? "levels"
                           : step.what == write_step::kind::copy ? "copy"
                                                                 : "coordinate";
        steps.push_back(
            std::string(what) + " " + std::to_string(step.variable) +
            (step.record ? " record " + std::to_string(*step.record) : "") +
            (step.what == write_step::kind::levels
                 ? " from " + std::to_string(step.first_level) + ", " + std::to_string(step.levels)
                 : ""));
    }
    // The number after the kind is the variable's index in the plan. Levels are counted through
    // the steps: topo has level 0, layers 1 to 3, temp 4 to 6 in record 0 and 7 to 9 in record 1.
    // Within a record the plan's order holds, so time comes before temp.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"coordinate 1", "levels 3 from 0, 1", "levels 4 from 1, 3",
                                        "copy 5", "copy 0 record 0", "levels 2 record 0 from 4, 3",
                                        "copy 0 record 1", "levels 2 record 1 from 7, 3"}));
    // One level of topo, 3 of layers and 2 * 3 of temp make 10; copies and coordinates add none.
    EXPECT_EQ(level_count(write_steps(plan, schema)), 10u);
}

} // namespace
} // namespace korva
