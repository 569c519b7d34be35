/*
 * Obtains the destination grid's metadata by planning an output for a made-up input and keeping
 * the parts that describe the grid. schema_on builds that input in memory, with one placeholder
 * field; plan_file lays out the output; cf_destination_of then copies its dimensions, coordinate
 * variables and history into plain structures, computing the coordinate values itself.
 */
#include "cf_destination.hpp"

#include "cf_names.hpp"
#include "command_line.hpp"
#include "file_plan.hpp"
#include "history_line.hpp"
#include "output_writer.hpp"

namespace korva::python {

namespace {

// A file of one float variable on the source grid's dimensions, with the history old: what the
// plan of korva_remap needs to lay out the destination grid and the history.
file_schema schema_on(const grid_description& source, const std::optional<std::string>& old) {
    file_schema schema;
    schema.format = NC_FORMAT_CLASSIC;
    schema_variable field;
    field.name = "korva_field";
    field.id = 0;
    field.type = NC_FLOAT;
    field.read_type = NC_FLOAT;
    // Walks the grid's dimensions backwards, so the last one in source.dims becomes the first of
    // the schema: extents {360, 180} give korva_source_0 of 180 and korva_source_1 of 360, and
    // field.dims {0, 1}.
    for (std::size_t d = source.dims.size(); d-- > 0;) {
        const std::size_t k = schema.dims.size();
        schema.dims.push_back({"korva_source_" + std::to_string(k),
                               static_cast<std::size_t>(source.dims[d]), false,
                               static_cast<int>(k)});
        field.dims.push_back(k);
    }
    schema.variables.push_back(std::move(field));
    if (old) {
        schema.attributes.push_back({std::string(cf::history), NC_CHAR, old->size(), *old, {}});
    }
    return schema;
}

} // namespace

cf_destination cf_destination_of(const weights_file& weights,
                                 const std::optional<std::string>& command, const std::string& map,
                                 const std::optional<std::string>& old, bool with_bounds) {
    cf_destination d;
    const destination_coordinates coordinates = destination_coordinates_of(weights.destination);
    // Without a command the time is not asked for, and the plan gets an empty history line.
    const std::string line =
        command ? history_line(history_time(), *command, korva_version(), map) : "";
    const file_schema schema = schema_on(weights.source, old);
    const file_plan plan = plan_file(
        {schema, "the data", weights.source, coordinates, std::nullopt, line, std::nullopt});
    for (const planned_dimension& dim : plan.dims) {
        d.dims.emplace_back(dim.name, dim.length);
    }
    for (const planned_variable& v : plan.variables) {
        const bool is_bounds =
            v.item == destination_item::lat_bounds || v.item == destination_item::lon_bounds;
        // Drops the remapped placeholder field, and the bounds unless asked for. The dimensions
        // were copied above without this filter, so d.dims can name one that no variable kept here
        // uses.
        if (v.role != variable_role::coordinate || (is_bounds && !with_bounds)) {
            continue;
        }
        cf_variable c;
        c.name = v.name;
        for (const std::size_t dim : v.dims) {
            c.dims.push_back(plan.dims[dim].name);
            c.shape.push_back(plan.dims[dim].length);
        }
        c.values = coordinate_values(v.item, coordinates);
        for (const planned_attribute& a : v.attributes) {
            c.attributes.emplace_back(a.name, a.text.value_or(""));
        }
        d.variables.push_back(std::move(c));
    }
    for (const planned_attribute& a : plan.attributes) {
        // If the plan has no history attribute, d.history stays empty.
        if (a.name == cf::history) {
            d.history = a.text.value_or("");
        }
    }
    return d;
}

} // namespace korva::python
